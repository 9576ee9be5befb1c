// Colour contrast as the accessibility guidelines measure it, and the theme colours read from
// the style sheet, so a test can hold the light theme's texts to a ratio.

function channel(v: number): number {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function luminance(hex: string): number {
  const m = /^#([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) throw new Error(`not a #rrggbb colour: ${hex}`);
  const n = parseInt(m[1], 16);
  return (
    0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255)
  );
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The custom properties of one rule block (`:root`, `:root[data-theme="light"]`...).
function block(css: string, selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) return {};
  const body = css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
  const out: Record<string, string> = {};
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

// A theme's colours: the base `:root` values overlaid with the theme's own, references resolved.
export function themeColours(css: string, theme: string | null): Record<string, string> {
  const vars = {
    ...block(css, ":root"),
    ...(theme ? block(css, `:root[data-theme="${theme}"]`) : {}),
  };
  const resolve = (v: string, depth = 0): string => {
    const m = /^var\((--[\w-]+)\)$/.exec(v);
    return m && depth < 8 && vars[m[1]] !== undefined ? resolve(vars[m[1]], depth + 1) : v;
  };
  return Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, resolve(v)]));
}

// The value a rule gives a property, e.g. the `color` of `.in-library`.
export function ruleValue(css: string, selector: string, property: string): string | null {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const rule = new RegExp(`(^|[\\s,}])${escaped}\\s*\\{([^}]*)\\}`, "m").exec(css);
  if (!rule) return null;
  const decl = new RegExp(`(^|[;\\s])${property}\\s*:\\s*([^;]+)`).exec(rule[2]);
  return decl ? decl[2].trim() : null;
}
