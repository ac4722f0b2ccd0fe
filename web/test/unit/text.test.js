import { describe, expect, test } from 'vitest';
import { escapeHtml, formatBytes, userMessage, versionLabel } from '../../src/text.js';

const INTEGRITY = 'Файлы не прошли проверку целостности. Нажмите "Исправить клиент".';
const UNAVAILABLE = 'Сервер обновлений временно недоступен.';

describe('userMessage', () => {
  test.each([
    ['Manifest signature не прошла проверку', 'Не удалось проверить обновления. Попробуйте позже.'],
    ['Manifest JSON не читается: missing field `version` at line 1 column 2', UNAVAILABLE],
    ['error sending request: network unreachable', 'Нет сети или сервер обновлений временно недоступен.'],
    ['Could not resolve host (DNS)', 'Нет сети или сервер обновлений временно недоступен.'],
    ['Operation Timed Out after 30000 ms', 'Нет сети или сервер обновлений временно недоступен.'],
    ['HTTP status 404 Not Found', UNAVAILABLE],
    ['HTTP 403', UNAVAILABLE],
    ['server answered 500', UNAVAILABLE],
    ['packageSha256 must be 64 hexadecimal digits', INTEGRITY],
    ['SHA256 mismatch for client.zip', INTEGRITY],
    ['Клиент не прошёл ПРОВЕРКУ целостности', INTEGRITY],
    ['Launch token request failed', 'Сервер запуска временно недоступен. Попробуйте позже.'],
    ['Сначала выберите папку установки', 'Сначала выберите папку установки'],
    ['', 'Операция не выполнена.'],
  ])('%j gives %j', (native, expected) => {
    expect(userMessage(native)).toBe(expected);
  });

  test('the first matching row wins', () => {
    // Both "manifest signature" and "404" are in the text.
    expect(userMessage('manifest signature fetch gave 404')).toBe('Не удалось проверить обновления. Попробуйте позже.');
    expect(userMessage('manifest json: network')).toBe(UNAVAILABLE);
  });

  test('a missing value counts as empty, anything else is taken as text', () => {
    expect(userMessage(undefined)).toBe('Операция не выполнена.');
    expect(userMessage(null)).toBe('Операция не выполнена.');
    expect(userMessage(42)).toBe('42');
  });

  test('180 characters are shown unchanged, 181 get the log advice', () => {
    const exact = 'ж'.repeat(180);
    expect(userMessage(exact)).toBe(exact);
    expect(userMessage('ж'.repeat(181))).toBe('Операция не выполнена. Откройте журнал и пришлите лог для диагностики.');
  });

  test('length is counted in UTF-16 code units', () => {
    // 90 characters outside the basic plane are 180 code units.
    const astral = '😀'.repeat(90);
    expect(userMessage(astral)).toBe(astral);
    expect(userMessage(`${astral}x`)).toBe('Операция не выполнена. Откройте журнал и пришлите лог для диагностики.');
  });

  test('a long text with a keyword still maps by its keyword', () => {
    expect(userMessage(`${'x'.repeat(300)} timed out`)).toBe('Нет сети или сервер обновлений временно недоступен.');
  });
});

describe('versionLabel', () => {
  test.each([
    ['', 'не проверено'],
    [undefined, 'не проверено'],
    ['нет', 'нет'],
    ['2024.05.17-build', '1.0'],
    ['2024.05.17', '1.0'],
    ['1.2.3-DEV', '1.2.3'],
    ['1.2.3-dev', '1.2.3'],
    ['1.2.3-test.4', '1.2.3'],
    ['1.2.3-launcher-test.4', '1.2.3'],
    ['1.2.3-file-manifest-test.4', '1.2.3'],
    ['1.2.3-File-Manifest-TEST.12', '1.2.3'],
    ['1.2.3-test', '1.2.3-test'],
    ['1.2.3-test.4-dev', '1.2.3'],
    ['1.2.3-dev-test.4', '1.2.3-dev'],
    ['24.05.17', '24.05.17'],
    ['1.0.0', '1.0.0'],
  ])('%j shows as %j', (text, expected) => {
    expect(versionLabel(text)).toBe(expected);
  });

  test('the caller may give another fallback', () => {
    expect(versionLabel('', 'нет')).toBe('нет');
  });
});

describe('formatBytes', () => {
  test.each([
    [0, '0 B'],
    [1024, '1024 B'],
    [1025, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1024.0 KB'],
    [1048577, '1.0 MB'],
    [734003200, '700.0 MB'],
    [1073741824, '1024.0 MB'],
    [1073741825, '1.00 GB'],
    [5 * 1073741824 + 1, '5.00 GB'],
  ])('%d bytes show as %j', (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe('escapeHtml', () => {
  test('replaces the five markup characters, the ampersand first', () => {
    expect(escapeHtml(`<a href="x">Tom & 'Jerry'</a>`)).toBe(
      '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#039;Jerry&#039;&lt;/a&gt;',
    );
    expect(escapeHtml('&lt;')).toBe('&amp;lt;');
  });

  test('a missing value is empty; other values are taken as text', () => {
    expect(escapeHtml(undefined)).toBe('');
    expect(escapeHtml(null)).toBe('');
    expect(escapeHtml(0)).toBe('0');
    expect(escapeHtml('Кириллица')).toBe('Кириллица');
  });
});
