// What a player sees on the launcher page and what a player does there, for
// the journey scripts. Each script is this file followed by its own body; the
// whole runs as one async function in the real page.

// Polls until test() gives a truthy value; a deadline, never a fixed pause.
const until = async (test, what, limit = 45000) => {
  for (const end = Date.now() + limit; Date.now() < end; ) {
    const value = test();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}; the screen: ${JSON.stringify(screen())}`);
};

const textOf = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;

const buttonOf = (label) =>
  [...document.querySelectorAll('.app-frame button')].find(
    (button) => button.id === label || button.textContent.trim() === label,
  ) ?? null;

// Everything on the screen a journey asserts: texts, the folder field and
// each button's label and whether it can be pressed.
const screen = () => {
  const grid = [...document.querySelectorAll('.build-grid b')].map((cell) => cell.textContent.trim());
  const buttons = {};
  for (const button of document.querySelectorAll('.app-frame button[id]')) {
    buttons[button.id] = { label: button.textContent.trim(), enabled: !button.disabled };
  }
  return {
    headline: textOf('.status-card h2'),
    launcherVersion: grid[0] ?? null,
    currentBuild: grid[1] ?? null,
    client: grid[2] ?? null,
    download: grid[3] ?? null,
    health: textOf('.health-line'),
    launcherUpdate: textOf('.launcher-update-line span'),
    folder: document.querySelector('#installDir')?.value ?? null,
    progress: textOf('#progressMessage'),
    error: textOf('.error-line'),
    buttons,
  };
};

// The page is idle when its check button can be pressed again.
const idle = () => buttonOf('check')?.disabled === false;

// Presses a button (by id or label) as soon as it can be pressed.
const press = async (label) => {
  const button = await until(() => {
    const found = buttonOf(label);
    return found && !found.disabled ? found : null;
  }, `an enabled button ${label}`);
  button.click();
};

// Waits for an idle page whose progress line or error line says one of the texts.
const settled = (...texts) =>
  until(() => idle() && texts.some((text) => [screen().progress, screen().error].includes(text)), texts.join(' or '));

// After two animation frames the screen as it stands has been painted.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

// The screen once its images are decoded and it is painted: what a
// screenshot taken now shows. An image that fails to decode is reported.
const shown = async () => {
  const broken = [];
  await Promise.all([...document.images].map((image) => image.decode().catch(() => broken.push(image.src))));
  await painted();
  return broken.length === 0 ? screen() : { ...screen(), brokenImages: broken };
};

await until(() => document.querySelector('.app-frame'), 'the page');
await until(idle, 'the start-up checks');
