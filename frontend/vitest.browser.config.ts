import { defineConfig } from "vitest/config";

// The built page in Debian's Chromium with a fake shell bridge. A global set-up builds the page once.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/support/buildPage.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
