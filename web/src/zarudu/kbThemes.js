// The 2.5D scene's keyboard themes, on their own so that a page can read a stored choice without
// loading the skin rules and the renderer.
export const KB_THEMES = Object.freeze(['classicMilk', 'retroCream', 'midnightHacker']);
export const DEFAULT_KB_THEME = 'classicMilk';
