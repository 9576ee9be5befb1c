import { useId, useMemo } from "react";

// Colours written as #000 follow the surrounding text; ids get a per-instance
// suffix so masks of two copies on one page never clash.
export function rewriteSvg(svg: string, suffix: string): string {
  return svg
    .replace(/#000000\b|#000\b/gi, "currentColor")
    .replace(/\bid="([^"]+)"/g, (_m, id: string) => `id="${id}-${suffix}"`)
    .replace(/url\(#([^)]+)\)/g, (_m, id: string) => `url(#${id}-${suffix})`);
}

export function SvgIcon({ svg, className }: { svg: string; className?: string }) {
  const raw = useId();
  const suffix = raw.replace(/[^a-zA-Z0-9_-]/g, "");
  const html = useMemo(() => rewriteSvg(svg, suffix), [svg, suffix]);
  return (
    <span
      className={className ? `icon ${className}` : "icon"}
      aria-hidden="true"
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

const stroke =
  'fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"';
const wrap = (body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="1em" height="1em">${body}</svg>`;

const listBody = (mask = "") =>
  `<g ${mask}><circle cx="5" cy="6.5" r="1.4" fill="#000"/><circle cx="5" cy="12" r="1.4" fill="#000"/><circle cx="5" cy="17.5" r="1.4" fill="#000"/>` +
  `<path d="M9 6.5h11M9 12h11M9 17.5h11" ${stroke}/></g>`;

export const icons = {
  library: wrap(
    `<path d="M9 17.5V5.5l11-2v12" ${stroke}/><path d="M9 9.5l11-2" ${stroke}/>` +
      `<circle cx="6.5" cy="17.5" r="2.5" ${stroke}/><circle cx="17.5" cy="15.5" r="2.5" ${stroke}/>`,
  ),
  download: wrap(`<path d="M12 3.5v11M7 10l5 5 5-5M4.5 20h15" ${stroke}/>`),
  duplicates: wrap(
    `<rect x="3.5" y="3.5" width="12" height="12" rx="2.5" ${stroke}/><rect x="8.5" y="8.5" width="12" height="12" rx="2.5" ${stroke}/>`,
  ),
  list: wrap(listBody()),
  dynamic: wrap(
    `<defs><mask id="star-cut"><rect width="24" height="24" fill="#fff"/><circle cx="19" cy="5" r="5.5" fill="#000000" style="fill:black"/></mask></defs>` +
      listBody('mask="url(#star-cut)"') +
      `<path d="M19 1l1.1 2.9L23 5l-2.9 1.1L19 9l-1.1-2.9L15 5l2.9-1.1z" fill="#000"/>`,
  ),
  folder: wrap(
    `<path d="M3.5 18.5V6a1.5 1.5 0 0 1 1.5-1.5h4l2 2h6.5A1.5 1.5 0 0 1 19 8v2" ${stroke}/>` +
      `<path d="M3.5 18.5l2.6-7a1.5 1.5 0 0 1 1.4-1h13a1 1 0 0 1 .95 1.3l-2.2 6.7H3.5z" ${stroke}/>`,
  ),
  bin: wrap(
    `<path d="M4 6.5h16M9.5 6.5V4.5h5v2M6 6.5l1 13a1.5 1.5 0 0 0 1.5 1.4h7a1.5 1.5 0 0 0 1.5-1.4l1-13M10 10.5v6.5M14 10.5v6.5" ${stroke}/>`,
  ),
  play: wrap(`<path d="M7 4.5v15l12.5-7.5z" fill="#000"/>`),
  stop: wrap(
    `<rect x="6" y="5" width="4" height="14" rx="1" fill="#000"/><rect x="14" y="5" width="4" height="14" rx="1" fill="#000"/>`,
  ),
  plus: wrap(`<path d="M12 5v14M5 12h14" ${stroke}/>`),
  import: wrap(
    `<path d="M13.5 3.5H7A1.5 1.5 0 0 0 5.5 5v14A1.5 1.5 0 0 0 7 20.5h10a1.5 1.5 0 0 0 1.5-1.5V8.5z" ${stroke}/>` +
      `<path d="M13.5 3.5v5h5M2.5 14h9M8.5 11l3 3-3 3" ${stroke}/>`,
  ),
} as const;

export type IconName = keyof typeof icons;

export function Icon({ name, className }: { name: IconName | string; className?: string }) {
  const svg = (icons as Record<string, string>)[name];
  if (!svg) return null;
  return <SvgIcon svg={svg} className={className} />;
}
