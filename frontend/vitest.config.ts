import { defineConfig } from "vitest/config";

// Front-end logic, without a page. The browser tests have their own configuration.
export default defineConfig({
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
  },
});
