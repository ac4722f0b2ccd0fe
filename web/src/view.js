// The launcher screen as markup, built from the state at every full redraw.
// Every text that comes from outside the page passes escapeHtml here.
import { escapeHtml } from './text.js';
import {
  clampPercent,
  clientVersionText,
  controlStates,
  currentBuildText,
  downloadText,
  folderText,
  installLabel,
  isDamaged,
  launcherUpdateText,
  launcherVersionText,
  offeredLauncherUpdate,
  statusHeadline,
} from './model.js';

const BUILT_IN_NEWS = Object.freeze({
  date: 'Quenwick',
  title: 'Да здравствует обновление по кнопке',
  text: 'Клиент обновляется прямо из лаунчера: нажмите кнопку обновления, и лаунчер сам докачает нужные файлы вместо ручной перекачки архива.',
});

export function newsMarkup(state) {
  const listed = state.currentManifest?.news ?? [];
  const items = listed.length > 0 ? listed : [BUILT_IN_NEWS];
  return items
    .map(
      (item) =>
        `<article class="news-item"><time>${escapeHtml(item.date)}</time>` +
        `<h3>${escapeHtml(item.title)}</h3><p>${escapeHtml(item.text)}</p></article>`,
    )
    .join('');
}

function disabled(enabled) {
  return enabled ? '' : ' disabled';
}

function statusCardMarkup(state, controls) {
  const healthLine = isDamaged(state)
    ? '<p class="health-line">Нужна починка клиента: часть файлов отсутствует или изменена.</p>'
    : '';
  const updateLine = offeredLauncherUpdate(state)
    ? `<div class="launcher-update-line"><span>${escapeHtml(launcherUpdateText(state))}</span>` +
      `<button id="updateLauncher"${disabled(controls.updateLauncher)}>Обновить лаунчер</button></div>`
    : '';
  return (
    '<div class="status-card">' +
    `<div><span class="eyebrow">Статус</span><h2>${escapeHtml(statusHeadline(state))}</h2></div>` +
    '<div class="build-grid">' +
    `<span>Версия лаунчера</span><b>${escapeHtml(launcherVersionText(state))}</b>` +
    `<span>Актуальная сборка</span><b>${escapeHtml(currentBuildText(state))}</b>` +
    `<span>Клиент</span><b>${escapeHtml(clientVersionText(state))}</b>` +
    `<span>Объём загрузки</span><b>${escapeHtml(downloadText(state))}</b>` +
    '</div>' +
    healthLine +
    updateLine +
    '</div>'
  );
}

// The field is read-only rather than disabled, so that a screen reader reads
// the chosen folder; the label names the field alone, not the button beside it.
// A long path ends in an ellipsis; the title shows it whole.
function configPanelMarkup(state, controls) {
  const folder = escapeHtml(folderText(state));
  return (
    '<div class="config-panel"><div class="folder-field"><label for="installDir">Папка установки</label>' +
    '<div class="folder-row">' +
    `<input id="installDir" value="${folder}" title="${folder}" readonly>` +
    `<button id="chooseDir" class="choose-button" title="Выбрать папку"${disabled(controls.chooseDir)}>Выбрать</button>` +
    '</div></div></div>'
  );
}

// The bar's value as assistive technology reads it: the clamped width, named by
// the progress message.
export function progressBarAttributes(percent) {
  const shown = clampPercent(percent);
  return { 'aria-valuenow': String(shown), 'aria-valuetext': `${shown}%` };
}

function progressMarkup(state) {
  const { message, percent } = state.progress;
  const errorLine = state.errorText !== '' ? `<p class="error-line">${escapeHtml(state.errorText)}</p>` : '';
  const value = Object.entries(progressBarAttributes(percent))
    .map(([name, text]) => ` ${name}="${escapeHtml(text)}"`)
    .join('');
  return (
    '<div class="progress-wrap">' +
    `<div class="progress-head"><span id="progressMessage">${escapeHtml(message)}</span>` +
    `<b id="progressPercent">${escapeHtml(percent)}%</b></div>` +
    // Focusable only by the page: it holds the focus while every action waits.
    '<div class="progress-bar" role="progressbar" tabindex="-1" aria-labelledby="progressMessage"' +
    ` aria-valuemin="0" aria-valuemax="100"${value}>` +
    `<i id="progressFill" style="width: ${clampPercent(percent)}%"></i></div>` +
    errorLine +
    '</div>'
  );
}

function actionsMarkup(state, controls) {
  return (
    '<div class="actions">' +
    `<button id="check"${disabled(controls.check)}>Проверить обновления</button>` +
    `<button id="openFolder"${disabled(controls.openFolder)}>Папка</button>` +
    `<button id="openLogs"${disabled(controls.openLogs)}>Журнал</button>` +
    `<button id="install" class="secondary"${disabled(controls.install)}>${escapeHtml(installLabel(state))}</button>` +
    `<button id="play" class="play"${disabled(controls.play)}>Играть</button>` +
    '</div>'
  );
}

// The window is frameless: this bar is the player's only way to move,
// minimise or close it, so every screen keeps it.
function titlebarMarkup(logo) {
  return (
    '<header id="titlebar" class="titlebar">' +
    `<div class="titlebar-brand"><img src="${logo}" alt=""><span>Quenwick Launcher</span></div>` +
    '<div class="window-controls">' +
    '<button type="button" id="minimizeWindow" class="window-control" title="Свернуть" aria-label="Свернуть">-</button>' +
    '<button type="button" id="closeWindow" class="window-control close" title="Закрыть" aria-label="Закрыть">×</button>' +
    '</div></header>'
  );
}

export function screenMarkup(state, logoUrl) {
  const controls = controlStates(state);
  const logo = escapeHtml(logoUrl);
  return (
    '<div class="app-frame">' +
    titlebarMarkup(logo) +
    '<main class="shell">' +
    '<section class="news-panel">' +
    '<div class="panel-title"><span>Новости</span><strong>Quenwick</strong></div>' +
    // Focusable, so that the keyboard can scroll a long list.
    `<div class="news-list" tabindex="0" role="region" aria-label="Новости">${newsMarkup(state)}</div>` +
    '</section>' +
    '<section class="hero-panel">' +
    `<div class="brand"><div class="logo-ring"><img src="${logo}" alt="Quenwick"></div>` +
    '<div><h1>Quenwick</h1><p>официальный лаунчер</p></div></div>' +
    statusCardMarkup(state, controls) +
    configPanelMarkup(state, controls) +
    progressMarkup(state) +
    actionsMarkup(state, controls) +
    '</section></main></div>'
  );
}

export function fatalMarkup(error, logoUrl) {
  return (
    '<div class="app-frame fatal-frame">' +
    titlebarMarkup(escapeHtml(logoUrl)) +
    `<pre class="fatal">${escapeHtml(error)}</pre>` +
    '</div>'
  );
}
