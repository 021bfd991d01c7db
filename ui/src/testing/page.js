// Helpers for rendering the page against the recording bridge.
import { act, cleanup, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import MainPage from '../MainPage.jsx';
import { installFakeBridge } from './fakeBridge.js';

/** Lets every pending promise chain and the renders it causes run to the end. */
export async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
  });
}

export async function mountPage(handlers = {}) {
  const bridge = installFakeBridge(handlers);
  const view = render(createElement(MainPage));
  await flush();
  return { bridge, view };
}

export async function emit(bridge, event, payload) {
  await act(async () => {
    bridge.emit(event, payload);
  });
  await flush();
}

export function statusText() {
  return screen.getByTestId('status').textContent;
}

export function unmountPage() {
  cleanup();
  delete window.__MORVANE_IPC__;
}
