import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The shell embeds the built files under fixed names, so nothing may carry a content hash
// and everything must land in one script and one style sheet.
const SCRIPT_NAME = 'assets/index-CJgKT8hS.js';
const STYLE_NAME = 'assets/index-3Ft7FojB.css';

export default defineConfig({
  // The page is served from the root of the application's own origin.
  base: '/',
  plugins: [react(), tailwindcss()],
  // The shell's development address.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: SCRIPT_NAME,
        chunkFileNames: SCRIPT_NAME,
        assetFileNames: (asset) => {
          const names = asset.names ?? (asset.name ? [asset.name] : []);
          return names.some((n) => n.endsWith('.css')) ? STYLE_NAME : 'assets/[name][extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    restoreMocks: true,
  },
});
