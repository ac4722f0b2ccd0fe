import { defineConfig } from 'vite';

export default defineConfig({
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The logo stays a file of its own: the shell serves exactly four assets.
    assetsInlineLimit: 0,
  },
  // contracts/ holds what the page shares with the native core.
  server: { host: '127.0.0.1', port: 5173, strictPort: true, fs: { allow: ['.', '../contracts'] } },
  test: {
    include: ['test/**/*.test.js'],
    testTimeout: 30000,
    hookTimeout: 60000,
    reporters: ['default', './test/summary-reporter.js'],
  },
});
