import { describe, expect, test } from 'vitest';
import { createAnnouncer, progressWords, sentences } from '../../src/announce.js';

// Just enough of a document for the two regions: what each was told, in order.
function fakeDocument() {
  const regions = {};
  return {
    regions,
    body: { append: (region) => (regions[region.id] = region) },
    createElement: () => {
      const region = { attributes: {}, told: [] };
      region.setAttribute = (name, value) => (region.attributes[name] = value);
      Object.defineProperty(region, 'textContent', {
        get: () => region.told.at(-1) ?? '',
        set: (text) => {
          region.told.push(text);
        },
      });
      return region;
    },
  };
}

const settled = () => new Promise((resolve) => queueMicrotask(resolve));
const record = (phase, percent, message) => ({ phase, percent, message });

describe('progress words', () => {
  test.each([
    [record('download', 62, 'Скачиваем клиент'), 'Скачиваем клиент, 62%'],
    [record('extract', 140, ''), 'extract'],
    [record('verify', -3, 'Проверяем файлы'), 'Проверяем файлы'],
    [record('done', 100, 'Клиент установлен'), 'Клиент установлен'],
    [record('download', 0, 'Скачиваем клиент'), 'Скачиваем клиент'],
  ])('%j reads %j', (given, words) => {
    expect(progressWords(given)).toBe(words);
  });

  test('texts told together end as sentences', () => {
    expect(sentences(['Клиент установлен', '', 'Готово.', 'Зачем?'])).toBe('Клиент установлен. Готово. Зачем?');
  });
});

describe('the announcer', () => {
  test('the regions are a polite status and an assertive alert', () => {
    const document = fakeDocument();
    createAnnouncer(document);
    expect(document.regions.liveStatus.attributes).toEqual({
      role: 'status',
      'aria-live': 'polite',
      'aria-atomic': 'true',
    });
    expect(document.regions.liveAlert.attributes).toEqual({
      role: 'alert',
      'aria-live': 'assertive',
      'aria-atomic': 'true',
    });
  });

  test('progress is told at each new phase and each tenth of the way, never at every event', async () => {
    const document = fakeDocument();
    const announcer = createAnnouncer(document);
    for (const percent of [0, 3, 9, 10, 12, 19, 20, 20, 55, 100, 140]) {
      announcer.progress(record('download', percent, 'Скачиваем'));
      await settled();
    }
    announcer.progress(record('extract', 140, 'Распаковываем'));
    await settled();
    // A page-made record is the outcome of an action: told even where it repeats.
    announcer.progress(record('extract', 140, 'Распаковываем'), { always: true });
    await settled();
    expect(document.regions.liveStatus.told).toEqual([
      'Скачиваем.',
      'Скачиваем, 10%.',
      'Скачиваем, 20%.',
      'Скачиваем, 55%.',
      'Скачиваем.',
      'Распаковываем.',
      'Распаковываем.',
    ]);
  });

  test('what one turn of work says reaches the status region at once; a headline only when it changes', async () => {
    const document = fakeDocument();
    const announcer = createAnnouncer(document);
    announcer.progress(record('manifest', 100, 'Проверка обновлений завершена'));
    announcer.headline('Выберите папку и установите клиент.');
    await settled();
    announcer.headline('Выберите папку и установите клиент.');
    await settled();
    announcer.headline('Клиент установлен и готов к запуску.');
    await settled();
    expect(document.regions.liveStatus.told).toEqual([
      'Проверка обновлений завершена. Выберите папку и установите клиент.',
      'Клиент установлен и готов к запуску.',
    ]);
  });

  test('an error is alerted once, again after a new action, and the alert empties with the error line', () => {
    const document = fakeDocument();
    const announcer = createAnnouncer(document);
    announcer.error('Нет сети');
    announcer.error('Нет сети');
    announcer.newAction();
    announcer.error('Нет сети');
    announcer.error('');
    expect(document.regions.liveAlert.told).toEqual(['Нет сети', '', 'Нет сети', '']);
  });
});
