// What a screen reader hears without looking: the progress and the status in a
// polite region, an error in an alert. Both regions stand beside the app root,
// which every full redraw rebuilds, since a reader follows only a region that
// stays in the document.
import { clampPercent } from './model.js';

// The key of a progress record for announcing: its phase and the tenth of the
// way it has reached, so a stream of events is told at each step, not each event.
function progressStep(record) {
  return `${record.phase}\n${Math.floor(clampPercent(record.percent) / 10)}`;
}

// The words for a progress record: its message (its phase when the message is
// empty) and, while the work is under way, how far it has come.
export function progressWords(record) {
  const shown = clampPercent(record.percent);
  const label = record.message !== '' ? record.message : record.phase;
  return shown > 0 && shown < 100 ? `${label}, ${shown}%` : label;
}

// Texts told together become one, each ending as a sentence does.
export function sentences(texts) {
  return texts
    .filter((text) => text !== '')
    .map((text) => (/[.!?…]$/.test(text) ? text : `${text}.`))
    .join(' ');
}

function liveRegion(document, id, role, politeness) {
  const region = document.createElement('div');
  region.id = id;
  region.className = 'live-region';
  region.setAttribute('role', role);
  region.setAttribute('aria-live', politeness);
  region.setAttribute('aria-atomic', 'true');
  document.body.append(region);
  return region;
}

export function createAnnouncer(document) {
  const status = liveRegion(document, 'liveStatus', 'status', 'polite');
  const alert = liveRegion(document, 'liveAlert', 'alert', 'assertive');
  const pending = [];
  let toldStep = null;
  let toldHeadline = null;
  let toldError = '';

  // Everything said in one turn of the page's work reaches the region at once.
  const say = (text) => {
    if (pending.length === 0) {
      queueMicrotask(() => {
        status.textContent = sentences(pending.splice(0));
      });
    }
    pending.push(text);
  };

  return {
    // always: the page's own records, each the outcome of an action, told even when it repeats.
    progress(record, { always = false } = {}) {
      const step = progressStep(record);
      if (step === toldStep && !always) return;
      toldStep = step;
      say(progressWords(record));
    },
    headline(text) {
      if (text === toldHeadline) return;
      toldHeadline = text;
      say(text);
    },
    // The error line's text, or empty when there is none.
    error(text) {
      if (text === toldError) return;
      toldError = text;
      alert.textContent = text;
    },
    // A new action: its error is told even when it repeats the last one.
    newAction() {
      toldError = '';
      alert.textContent = '';
    },
  };
}
