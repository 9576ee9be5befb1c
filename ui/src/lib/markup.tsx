import { Fragment, type CSSProperties, type ReactNode } from "react";

export interface MarkupSegment {
  text: string;
  color: string | null;
  bold: boolean;
  italic: boolean;
}

export function stripTags(text: string): string;
export function stripTags(text: string | null | undefined): string | null | undefined;
export function stripTags(text: string | null | undefined): string | null | undefined {
  if (!text || !text.includes("<")) return text;
  return text.replace(/<[^>]*>/g, "");
}

export function safeColor(text: string | null | undefined): string | null {
  const t = (text ?? "").trim();
  if (/^#[0-9a-fA-F]{3,8}$/.test(t) || /^[a-zA-Z]{2,20}$/.test(t)) return t;
  return null;
}

const TAG = /<(\/?)(color|b|i)(?:=(?:"([^>"]*)"|([^>"]*)))?>/gi;

export function parseMarkup(text: string | null | undefined): MarkupSegment[] {
  const plain = (t: string): MarkupSegment => ({
    text: t,
    color: null,
    bold: false,
    italic: false,
  });
  if (!text || !text.includes("<")) return [plain(text ?? "")];
  const colors: (string | null)[] = [];
  let bold = 0;
  let italic = 0;
  const out: MarkupSegment[] = [];
  const push = (t: string) => {
    if (t)
      out.push({
        text: t,
        color: colors.length ? colors[colors.length - 1] : null,
        bold: bold > 0,
        italic: italic > 0,
      });
  };
  let last = 0;
  TAG.lastIndex = 0;
  for (let m = TAG.exec(text); m; m = TAG.exec(text)) {
    push(text.slice(last, m.index));
    last = m.index + m[0].length;
    const closing = m[1] === "/";
    const name = m[2].toLowerCase();
    if (name === "color") {
      if (closing) colors.pop();
      else colors.push(safeColor(m[3] ?? m[4] ?? ""));
    } else if (name === "b") {
      bold = Math.max(0, bold + (closing ? -1 : 1));
    } else {
      italic = Math.max(0, italic + (closing ? -1 : 1));
    }
  }
  push(text.slice(last));
  return out.length ? out : [plain(text)];
}

export function RichText({ value }: { value: string | null | undefined }): ReactNode {
  if (!value) return null;
  return (
    <>
      {parseMarkup(value).map((s, i) => {
        if (!s.color && !s.bold && !s.italic) return <Fragment key={i}>{s.text}</Fragment>;
        const style: CSSProperties = {};
        if (s.color) style.color = s.color;
        if (s.bold) style.fontWeight = 700;
        if (s.italic) style.fontStyle = "italic";
        return (
          <span key={i} style={style}>
            {s.text}
          </span>
        );
      })}
    </>
  );
}
