// Texts the page shows: user messages for native errors, version and size
// labels, and the escaping that every outside text passes before it becomes markup.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

// Native texts longer than this are advice to send the log, not something to read.
const LONGEST_SHOWN_ERROR = 180;

const INTEGRITY_TEXT = 'Файлы не прошли проверку целостности. Нажмите "Исправить клиент".';

// First matching row wins; the tests are plain substring tests on the lower-cased text.
const ERROR_ROWS = [
  { keywords: ['manifest signature'], text: 'Не удалось проверить обновления. Попробуйте позже.' },
  { keywords: ['manifest json'], text: 'Сервер обновлений временно недоступен.' },
  { keywords: ['network', 'dns', 'timed out'], text: 'Нет сети или сервер обновлений временно недоступен.' },
  { keywords: ['404', '403', '500'], text: 'Сервер обновлений временно недоступен.' },
  { keywords: ['sha256', 'провер'], text: INTEGRITY_TEXT },
  { keywords: ['launch token'], text: 'Сервер запуска временно недоступен. Попробуйте позже.' },
];

export function errorValueText(error) {
  return error === undefined || error === null ? '' : String(error);
}

export function userMessage(error) {
  const text = errorValueText(error);
  const lower = text.toLowerCase();
  for (const row of ERROR_ROWS) {
    if (row.keywords.some((keyword) => lower.includes(keyword))) return row.text;
  }
  if (text.length > LONGEST_SHOWN_ERROR) {
    return 'Операция не выполнена. Откройте журнал и пришлите лог для диагностики.';
  }
  return text !== '' ? text : 'Операция не выполнена.';
}

export function escapeHtml(value) {
  const text = value === undefined || value === null ? '' : String(value);
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

// 1024-based; a unit is used only when the count is strictly above it.
export function formatBytes(bytes) {
  const count = Number(bytes) || 0;
  if (count > GIB) return `${(count / GIB).toFixed(2)} GB`;
  if (count > MIB) return `${(count / MIB).toFixed(1)} MB`;
  if (count > KIB) return `${(count / KIB).toFixed(1)} KB`;
  return `${Math.trunc(count)} B`;
}

const DATE_BUILD = /^[0-9]{4}\.[0-9]{2}\.[0-9]{2}/;
const DEV_SUFFIX = /-dev$/i;
// Alternatives nest, so the leftmost match is also the longest one.
const TEST_SUFFIX = /-(?:file-manifest-test|launcher-test|test)\.[0-9]+$/i;

export function versionLabel(text, fallback = 'не проверено') {
  const value = text === undefined || text === null ? '' : String(text);
  if (value === '') return fallback;
  if (value === 'нет') return value;
  // Date-like build numbers are release builds of the first public version.
  if (DATE_BUILD.test(value)) return '1.0';
  return value.replace(DEV_SUFFIX, '').replace(TEST_SUFFIX, '');
}
