import { describe, expect, test } from 'vitest';
import { controlsEnabled, useLauncherPages } from './harness.js';
import { DAMAGED_HEALTH, DEFAULT_SOURCE, OK_HEALTH, installedRecord, launcherState, manifest } from './fixtures.js';

const open = useLauncherPages();

function statusValues(page) {
  return page.$$eval('.build-grid b', (values) => values.map((value) => value.textContent));
}

describe('start-up', () => {
  test('without a record or a folder: no inspect_client, fetch from the default source', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ manifestSource: '' }) },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 2048, files: 3 } },
    });
    const calls = await launcher.calls();
    expect(calls.map((call) => call.cmd)).toEqual(['load_launcher_state', 'fetch_manifest', 'estimate_download']);
    expect(calls[1].args).toEqual({ source: DEFAULT_SOURCE });
    expect(calls[2].args).toEqual({ manifest: manifest(), installDir: '' });

    const { page } = launcher;
    expect(await page.textContent('.status-card h2')).toBe('Выберите папку и установите клиент.');
    expect(await statusValues(page)).toEqual(['1.0.0', '2.4.0', 'нет', '2.0 KB, файлов: 3']);
    expect(await page.inputValue('#installDir')).toBe('Папка не выбрана');
    expect(await page.textContent('#progressMessage')).toBe('Проверка обновлений завершена');
    expect(await page.textContent('#progressPercent')).toBe('100%');
    expect(await page.getAttribute('#progressFill', 'style')).toBe('width: 100%');
    expect(await page.textContent('#install')).toBe('Установить / обновить');
    expect(await controlsEnabled(page)).toEqual({
      minimizeWindow: true,
      closeWindow: true,
      chooseDir: true,
      check: true,
      openFolder: true,
      openLogs: true,
      install: false,
      play: false,
    });
    expect(await page.$$eval('.news-item h3', (items) => items.map((item) => item.textContent))).toEqual([
      'Зимний сезон',
      'Патч 2.4',
    ]);
    expect(await page.$('.health-line, .launcher-update-line, .error-line')).toBeNull();
  });

  test('with a folder but no record inspect_client runs', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/New', manifestSource: '/srv/manifest.json' }) },
      inspect_client: {
        value: { status: 'not_installed', message: 'Клиент ещё не установлен', missing: 0, modified: 0 },
      },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 0, files: 0 } },
    });
    const calls = await launcher.calls();
    expect(calls.map((call) => call.cmd)).toEqual([
      'load_launcher_state',
      'inspect_client',
      'fetch_manifest',
      'estimate_download',
    ]);
    expect(calls[1].args).toEqual({ installDir: '/games/New' });
    expect(calls[2].args).toEqual({ source: '/srv/manifest.json' });
    expect(await launcher.page.textContent('#install')).toBe('Установить / обновить');
    expect((await controlsEnabled(launcher.page)).install).toBe(true);
  });

  test('an installed record that matches the manifest is ready to play', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { value: manifest() },
      estimate_download: { value: { bytes: 0, files: 5 } },
    });
    const { page } = launcher;
    expect(await page.textContent('.status-card h2')).toBe('Клиент установлен и готов к запуску.');
    expect(await statusValues(page)).toEqual(['1.0.0', '2.4.0', '2.4.0', 'ничего докачивать не нужно']);
    expect(await page.textContent('#install')).toBe('Переустановить');
    expect((await controlsEnabled(page)).play).toBe(true);
  });

  test('a record without a folder is inspected with an empty folder text', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installed: installedRecord() }) },
      inspect_client: { value: DAMAGED_HEALTH },
      fetch_manifest: { value: manifest() },
      estimate_download: { error: 'estimate failed' },
    });
    const calls = await launcher.calls();
    expect(calls[1]).toEqual({ cmd: 'inspect_client', args: { installDir: '' } });
    const { page } = launcher;
    expect(await page.textContent('.status-card h2')).toBe('Клиент повреждён.');
    expect(await page.textContent('.health-line')).toBe(
      'Нужна починка клиента: часть файлов отсутствует или изменена.',
    );
    expect(await page.textContent('#install')).toBe('Исправить клиент');
    // A failed estimate is silent: the size falls back to the package size.
    expect((await statusValues(page))[3]).toBe('700.0 MB');
    expect(await page.$('.error-line')).toBeNull();
  });

  test('a failed fetch leaves no manifest and shows the mapped error', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick' }) },
      inspect_client: { value: OK_HEALTH },
      fetch_manifest: { error: 'error sending request for url: dns error' },
    });
    const { page } = launcher;
    expect(await launcher.commandNames()).toEqual(['load_launcher_state', 'inspect_client', 'fetch_manifest']);
    expect(await page.textContent('.status-card h2')).toBe('Сервер обновлений недоступен.');
    expect(await page.textContent('.error-line')).toBe('Нет сети или сервер обновлений временно недоступен.');
    expect(await page.textContent('#progressMessage')).toBe('Не удалось проверить обновления');
    expect(await page.textContent('#progressPercent')).toBe('0%');
    expect(await statusValues(page)).toEqual(['1.0.0', 'не проверено', 'нет', 'неизвестно']);
    expect((await controlsEnabled(page)).install).toBe(false);
    expect(await page.textContent('.news-item h3')).toBe('Да здравствует обновление по кнопке');
  });

  test('a failed state load shows the fatal screen with markup as text', async () => {
    const message = '<img src=x onerror=alert(1)><b>Не удалось</b> & "всё"';
    const launcher = await open({ load_launcher_state: { error: message } });
    const { page } = launcher;
    // The title bar stays above the text: the frameless window keeps its controls.
    expect(
      await page.$$eval('#app > * > *', (nodes) => nodes.map((node) => `${node.tagName}.${node.className}`)),
    ).toEqual(['HEADER.titlebar', 'PRE.fatal']);
    expect(await page.textContent('pre.fatal')).toBe(message);
    expect(await page.$$eval('pre.fatal *', (nodes) => nodes.length)).toBe(0);
    expect(await launcher.commandNames()).toEqual(['load_launcher_state']);
  });

  test('outside texts are shown as text in the news and the error line', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState() },
      fetch_manifest: {
        value: manifest({
          news: [{ date: '<time>', title: '<b>Жирный</b> заголовок', text: "it's <script>x</script>" }],
        }),
      },
      estimate_download: { value: { bytes: 1, files: 1 } },
      open_logs_folder: { error: '<i>нет доступа</i>' },
    });
    const { page } = launcher;
    expect(await page.textContent('.news-item h3')).toBe('<b>Жирный</b> заголовок');
    expect(await page.textContent('.news-item p')).toBe("it's <script>x</script>");
    expect(await page.textContent('.news-item time')).toBe('<time>');
    expect(await page.$$eval('.news-item *', (nodes) => nodes.map((node) => node.tagName))).toEqual([
      'TIME',
      'H3',
      'P',
    ]);
    await page.click('#openLogs');
    await page.waitForSelector('.error-line');
    expect(await page.textContent('.error-line')).toBe('<i>нет доступа</i>');
    expect(await page.$('.error-line i')).toBeNull();
  });

  test('with the script blocked the boot screen stays', async () => {
    const launcher = await open({}, { blockScript: true });
    const { page } = launcher;
    await page.waitForLoadState('load');
    expect(await page.textContent('.boot-fallback h1')).toBe('Quenwick Launcher');
    expect(await page.$$eval('.boot-fallback p', (items) => items.map((item) => item.textContent))).toEqual([
      'Запускаем лаунчер...',
      'Если окно долго остаётся пустым, закройте лаунчер и откройте его снова. Если повторится, пришлите файл журнала из папки лаунчера.',
    ]);
    const look = await page.evaluate(() => {
      const box = document.querySelector('.boot-fallback');
      const style = getComputedStyle(box);
      return { background: style.backgroundImage, height: box.getBoundingClientRect().height, padding: style.padding };
    });
    expect(look.background).toContain('linear-gradient(135deg, rgb(14, 28, 29), rgb(23, 36, 33))');
    expect(look.height).toBe(820);
    expect(look.padding).toBe('48px');
  });

  test('the document head is as the shell expects it', async () => {
    const launcher = await open({ load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'x' } });
    const head = await launcher.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      order: [...document.head.children].map((node) => node.tagName),
      module: document.querySelector('script[type="module"]').crossOrigin,
      stylesheet: document.querySelector('link[rel="stylesheet"]').crossOrigin,
      inlineScripts: [...document.scripts].filter((script) => !script.src).length,
    }));
    expect(head).toEqual({
      lang: 'ru',
      charset: 'UTF-8',
      title: 'Quenwick Launcher',
      order: ['META', 'META', 'TITLE', 'STYLE', 'SCRIPT', 'LINK'],
      module: 'anonymous',
      stylesheet: 'anonymous',
      inlineScripts: 0,
    });
  });
});

describe('the launcher screen', () => {
  test('has the element kinds, ids, classes, order and fixed texts of the design', async () => {
    const launcher = await open({
      load_launcher_state: { value: launcherState({ installDir: '/games/Quenwick', installed: installedRecord() }) },
      inspect_client: { value: DAMAGED_HEALTH },
      fetch_manifest: {
        value: manifest({
          news: [{ date: 'd', title: 't', text: 'x' }],
          launcherUpdate: { version: '1.1.0', downloadUrl: 'u', sha256: 'ab'.repeat(32), size: 0, required: false },
        }),
      },
      estimate_download: { value: { bytes: 0, files: 0 } },
      launch_game: { error: 'refused' },
    });
    const { page } = launcher;
    await page.click('#play');
    await page.waitForSelector('.error-line');
    const outline = await page.evaluate(() => {
      const lines = [];
      const walk = (element, depth) => {
        const id = element.id ? `#${element.id}` : '';
        const classes = [...element.classList].map((name) => `.${name}`).join('');
        lines.push(`${' '.repeat(depth)}${element.tagName.toLowerCase()}${id}${classes}`);
        for (const child of element.children) walk(child, depth + 1);
      };
      walk(document.querySelector('#app > .app-frame'), 0);
      return lines;
    });
    expect(outline).toEqual([
      'div.app-frame',
      ' header#titlebar.titlebar',
      '  div.titlebar-brand',
      '   img',
      '   span',
      '  div.window-controls',
      '   button#minimizeWindow.window-control',
      '   button#closeWindow.window-control.close',
      ' main.shell',
      '  section.news-panel',
      '   div.panel-title',
      '    span',
      '    strong',
      '   div.news-list',
      '    article.news-item',
      '     time',
      '     h3',
      '     p',
      '  section.hero-panel',
      '   div.brand',
      '    div.logo-ring',
      '     img',
      '    div',
      '     h1',
      '     p',
      '   div.status-card',
      '    div',
      '     span.eyebrow',
      '     h2',
      '    div.build-grid',
      '     span',
      '     b',
      '     span',
      '     b',
      '     span',
      '     b',
      '     span',
      '     b',
      '    p.health-line',
      '    div.launcher-update-line',
      '     span',
      '     button#updateLauncher',
      '   div.config-panel',
      '    div.folder-field',
      '     label',
      '     div.folder-row',
      '      input#installDir',
      '      button#chooseDir.choose-button',
      '   div.progress-wrap',
      '    div.progress-head',
      '     span#progressMessage',
      '     b#progressPercent',
      '    div.progress-bar',
      '     i#progressFill',
      '    p.error-line',
      '   div.actions',
      '    button#check',
      '    button#openFolder',
      '    button#openLogs',
      '    button#install.secondary',
      '    button#play.play',
    ]);
    const fixed = await page.evaluate(() => {
      const text = (selector) => document.querySelector(selector).textContent;
      const attributes = (selector, names) =>
        Object.fromEntries(names.map((name) => [name, document.querySelector(selector).getAttribute(name)]));
      return {
        brand: text('.titlebar-brand span'),
        images: [...document.querySelectorAll('img')].map((image) => [image.getAttribute('alt'), image.naturalWidth]),
        minimize: { text: text('#minimizeWindow'), ...attributes('#minimizeWindow', ['type', 'title', 'aria-label']) },
        close: { text: text('#closeWindow'), ...attributes('#closeWindow', ['type', 'title', 'aria-label']) },
        panelTitle: [text('.panel-title span'), text('.panel-title strong')],
        hero: [text('.brand h1'), text('.brand p'), text('.eyebrow')],
        labels: [...document.querySelectorAll('.build-grid span')].map((label) => label.textContent),
        folderLabel: text('.config-panel label'),
        input: {
          disabled: document.getElementById('installDir').disabled,
          readOnly: document.getElementById('installDir').readOnly,
          type: document.getElementById('installDir').type,
          labelledBy: [...document.getElementById('installDir').labels].map((label) => label.textContent),
        },
        choose: { text: text('#chooseDir'), title: document.getElementById('chooseDir').title },
        update: text('#updateLauncher'),
        actions: [...document.querySelectorAll('.actions button')].map((button) => button.textContent),
      };
    });
    expect(fixed).toEqual({
      brand: 'Quenwick Launcher',
      images: [
        ['', 98],
        ['Quenwick', 98],
      ],
      minimize: { text: '-', type: 'button', title: 'Свернуть', 'aria-label': 'Свернуть' },
      close: { text: '×', type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть' },
      panelTitle: ['Новости', 'Quenwick'],
      hero: ['Quenwick', 'официальный лаунчер', 'Статус'],
      labels: ['Версия лаунчера', 'Актуальная сборка', 'Клиент', 'Объём загрузки'],
      folderLabel: 'Папка установки',
      input: { disabled: false, readOnly: true, type: 'text', labelledBy: ['Папка установки'] },
      choose: { text: 'Выбрать', title: 'Выбрать папку' },
      update: 'Обновить лаунчер',
      actions: ['Проверить обновления', 'Папка', 'Журнал', 'Исправить клиент', 'Играть'],
    });
  });
});

describe('the policy', () => {
  // Proves that the violation check of every other test can see a violation.
  test('a request of the page to its own origin is refused and reported', async () => {
    const launcher = await open(
      { load_launcher_state: { value: launcherState() }, fetch_manifest: { error: 'x' } },
      { allowViolations: true },
    );
    const outcome = await launcher.page.evaluate(() =>
      fetch('/index.html').then(
        () => 'fetched',
        (error) => error.name,
      ),
    );
    expect(outcome).toBe('TypeError');
    await launcher.page.waitForFunction(() => window.__violations.length > 0);
    expect((await launcher.violations())[0]).toMatch(/^connect-src /);
  });
});
