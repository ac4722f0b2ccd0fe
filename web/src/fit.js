// The right column tightens its spacings only as far as its content needs to
// fit the window: where everything fits at the full spacings, nothing changes.
// The stylesheet takes every spacing of the column from --tight, 0px (full) to
// 1px (each at its floor); the column's height is the window's, so only a
// measurement tells how much the optional lines and the fonts leave.

// Halvings of the range: the spacings then move in steps of under 1 px.
const HALVINGS = 8;
// What the content may run past its box by without a visible cut.
const UNSEEN = 0.5;

// How far the children of an element run past the bottom of its content box,
// in CSS pixels (fractions count: a box's scroll height is rounded).
function overrun(element) {
  if (!element) return 0;
  const style = getComputedStyle(element);
  const bottom =
    element.getBoundingClientRect().bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
  let reach = bottom;
  for (const child of element.children) {
    reach = Math.max(reach, child.getBoundingClientRect().bottom + parseFloat(getComputedStyle(child).marginBottom));
  }
  return reach - bottom;
}

// The status card's value rows give up height first (they scroll), then the card itself.
function fits(hero) {
  return [hero, hero.querySelector('.status-card'), hero.querySelector('.build-grid')].every(
    (element) => overrun(element) <= UNSEEN,
  );
}

export function fitHeroPanel(root) {
  const hero = root.querySelector('.hero-panel');
  if (!hero) return;
  const fitsAt = (tight) => {
    hero.style.setProperty('--tight', `${tight}px`);
    return fits(hero);
  };
  // Where even the floors do not fit, the value rows scroll.
  if (fitsAt(0) || !fitsAt(1)) return;
  let loose = 0;
  let tight = 1;
  for (let step = 0; step < HALVINGS; step += 1) {
    const middle = (loose + tight) / 2;
    if (fitsAt(middle)) tight = middle;
    else loose = middle;
  }
  hero.style.setProperty('--tight', `${tight}px`);
}
