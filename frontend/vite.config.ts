import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The shell serves dist/ from its own origin under a policy that allows scripts from that origin only,
// so the build must not inline any script: everything goes to hashed files under /assets/.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
});
