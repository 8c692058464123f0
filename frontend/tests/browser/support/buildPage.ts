// Builds the page once for the browser tests, into a folder of their own, so they always run against
// the current source and never against a stale dist/.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
  }
}

export default async function setup(project: TestProject) {
  const sandbox = await mkdtemp(join(tmpdir(), "quorvane-page-"));
  const pageDir = join(sandbox, "dist");
  // The test runner sets NODE_ENV=test, which would give the page React's development build.
  const testEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(import.meta.dirname, "../../../vite.config.ts"), logLevel: "warn", build: { outDir: pageDir } });
  } finally {
    process.env.NODE_ENV = testEnv;
  }
  project.provide("pageDir", pageDir);
  return async () => rm(sandbox, { recursive: true, force: true });
}
