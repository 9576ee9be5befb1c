// The product mark: a rounded orange tile bearing a dark list symbol.
export function BrandMark({ size = 22 }: { size?: number }) {
  return (
    <svg className="brand-mark" viewBox="0 0 22 22" width={size} height={size} aria-hidden="true">
      <rect width="22" height="22" rx="5" fill="var(--accent)" />
      <g fill="var(--accent-ink)">
        <circle cx="6" cy="6.5" r="1.5" />
        <circle cx="6" cy="11" r="1.5" />
        <circle cx="6" cy="15.5" r="1.5" />
        <rect x="9" y="5.5" width="8" height="2" rx="1" />
        <rect x="9" y="10" width="8" height="2" rx="1" />
        <rect x="9" y="14.5" width="6" height="2" rx="1" />
      </g>
    </svg>
  );
}
