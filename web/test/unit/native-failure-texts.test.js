import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { userMessage } from '../../src/text.js';

// The HTTP client's failure texts exactly as the native tests assert them.
const FIXTURE = new URL('../../../tests/support/transfer_failure_texts.json', import.meta.url);
const { texts } = JSON.parse(readFileSync(FIXTURE, 'utf8'));

const NO_NETWORK = 'Нет сети или сервер обновлений временно недоступен.';

describe("the native client's failure texts", () => {
  test('cover every kind the page tells apart', () => {
    expect(new Set(texts.map((entry) => entry.kind))).toEqual(new Set(['dns', 'network', 'timed out', 'other']));
  });

  test.each(texts.filter((entry) => entry.kind !== 'other').map((entry) => [entry.kind, entry.text]))(
    'a %s failure reads as no network: %j',
    (_kind, text) => {
      expect(userMessage(text)).toBe(NO_NETWORK);
    },
  );

  test.each(texts.filter((entry) => entry.kind === 'other').map((entry) => [entry.text]))(
    'any other failure is shown as the client wrote it: %j',
    (text) => {
      expect(userMessage(text)).toBe(text);
    },
  );
});
