// The Download view at the default and the minimum window size, for every source, with and
// without a chart's detail column: the bar and the option row show their whole texts, the
// search box holds its placeholder, and no option is left alone on its line.
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { testWithChartFakes } from "./chart-fakes";
import { chooseSource } from "./browse-steps";
import { expect } from "./harness";

const catalog = {
  official: [{ name: "Game One", url: "https://example.test/one.zip" }],
  community: [
    { name: "A Community Pack With A Rather Long Name", url: "https://example.test/page" },
  ],
  csc: [{ name: "CSC Monthly Pack", url: "https://example.test/csc.zip" }],
};

const test = testWithChartFakes({ "setlist-catalog.json": JSON.stringify(catalog) });

// Every fault of the bar, the option row, the result rows and the downloads panel.
async function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}.${el.className} "${el.textContent?.trim().slice(0, 40)}"`;
    const shown = (el: Element) => (el as HTMLElement).offsetParent !== null;
    const texts = document.querySelectorAll(
      ":is(.browse-bar, .browse-options, .row-action, .downloads-head) :is(button, label, span), .row-main > div, .download-label",
    );
    for (const el of texts) {
      if (shown(el) && el.scrollWidth > el.clientWidth) faults.push(`cut ${name(el)}`);
    }

    const input = document.querySelector<HTMLInputElement>(".browse-bar .search")!;
    const style = getComputedStyle(input);
    const ctx = document.createElement("canvas").getContext("2d")!;
    ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needs = Math.ceil(ctx.measureText(input.placeholder).width);
    if (input.clientWidth < 240 || room < needs) {
      faults.push(`search box room ${room}px, placeholder ${needs}px: "${input.placeholder}"`);
    }

    // An option needs another option beside it on its line; the destination has its label.
    const row = document.querySelector(".browse-options")!;
    const controls = [
      ...row.querySelectorAll(":is(select, button, input:not([type=checkbox]), label.tick)"),
    ].filter((el) => shown(el) && !el.parentElement?.closest("label.tick"));
    const items = [
      ...controls,
      ...[...row.querySelectorAll(".count, .catalog-description, .save-to > span")].filter(shown),
    ];
    const boxes = new Map(items.map((el) => [el, el.getBoundingClientRect()] as const));
    for (const el of controls) {
      const scope = el.closest(".option-set, .save-to") ?? row;
      const box = boxes.get(el)!;
      const mates = items.filter(
        (o) =>
          o !== el &&
          scope.contains(o) &&
          (scope !== row || !o.closest(".save-to")) &&
          boxes.get(o)!.top < box.bottom &&
          boxes.get(o)!.bottom > box.top,
      );
      if (mates.length === 0) faults.push(`alone ${name(el)}`);
    }
    return faults;
  });
}

async function chooseSourceAndWait(page: Page, label: string) {
  await chooseSource(page, label);
  await expect(page.locator(".source-button .source-label")).toHaveText(label);
}

async function search(page: Page) {
  await page.getByRole("button", { name: "Search", exact: true }).click();
  await expect(page.locator(".browse-row").first()).toBeVisible();
}

for (const size of [
  { width: 1320, height: 840 },
  { width: 940, height: 600 },
]) {
  test(`every Download source fits at ${size.width} × ${size.height}`, async ({
    page,
    host,
    fakes,
  }) => {
    fakes.chorusCharts.push({
      md5: "0".repeat(31) + "1",
      chartId: 1001,
      name: "A Song With A Fairly Long Title For The Row",
      artist: "Fake Band",
      charter: "Tester",
    });
    const rvFile = {
      downloadUrl: "/files/rv1.sng",
      pageUrl: "https://rv.test/rv1",
      fileName: "rv1.sng",
    };
    fakes.rvSongs.push({ fileId: "rv1", title: "Site Song", artist: "RV Band", ...rvFile });
    const lib = path.join(host.workDir, "a-library-folder-with-a-long-name", "Songs");
    mkdirSync(lib, { recursive: true });
    await host.invoke("set_library_paths", { paths: [lib] });
    await page.setViewportSize(size);
    await page.goto(host.baseUrl);
    await page.getByRole("button", { name: "Download", exact: true }).click();

    const seen: string[] = [];
    const check = async (state: string) => {
      if (process.env.TARRAVEL_SHOTS) {
        await page.screenshot({
          path: path.join(process.env.TARRAVEL_SHOTS, `${size.width}-${state}.png`),
        });
      }
      for (const f of await layoutFaults(page)) seen.push(`${state}: ${f}`);
    };

    await check("chorus-empty");
    await search(page);
    const held = fakes.holdHalfway("0".repeat(31) + "1");
    await page.locator(".browse-row").first().getByRole("button", { name: "Download" }).click();
    await expect(page.locator(".browse-row .dl-progress")).toBeVisible();
    await check("chorus-results");
    await page.locator(".browse-row").first().click();
    await expect(page.locator("aside.detail .detail-title")).toBeVisible();
    await check("chorus-detail");
    held.release();
    await expect(page.locator(".browse-row").first().getByText("✓ In library")).toBeVisible({
      timeout: 15_000,
    });

    await chooseSourceAndWait(page, "RhythmVerse");
    await check("rv-empty");
    await search(page);
    await check("rv-results");
    await page.locator(".browse-row").first().click();
    await expect(page.locator("aside.detail .detail-title")).toBeVisible();
    await check("rv-detail");

    for (const [label, key] of [
      ["Official Setlists", "official"],
      ["Community Setlists & Packs", "community"],
      ["CSC Monthly & Quarterly", "csc"],
    ]) {
      await chooseSourceAndWait(page, label);
      await expect(page.locator(".catalog-row")).toHaveCount(1);
      await check(key);
    }
    expect(seen).toEqual([]);
  });
}
