// Steps that several Download view specs take the same way.
import type { Page } from "@playwright/test";
import { expect, type TestHost } from "./harness";

export async function openDownloadView(page: Page, host: TestHost) {
  await page.goto(host.baseUrl);
  await page.locator(".sidebar").getByText("Download", { exact: true }).click();
  await expect(page.locator(".browse-bar .search")).toBeVisible();
}

export async function chooseSource(page: Page, label: string) {
  await page.locator(".source-select button.source-button").click();
  await page.locator(".source-menu").getByText(label, { exact: true }).click();
}
