import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, test } from "./harness";

type Shell = {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  dialog: {
    open(options: Record<string, unknown>): Promise<unknown>;
    save(options: Record<string, unknown>): Promise<unknown>;
    message(message: string, options: Record<string, unknown>): Promise<string>;
  };
};
declare global {
  interface Window {
    __TARRAVEL__: Shell;
  }
}

test("the page loads with the bridge and answers the settings commands", async ({ page, host }) => {
  const errors: string[] = [];
  page.on("pageerror", (err) => errors.push(err.message));
  await page.goto(host.baseUrl + "/");
  await expect(page).toHaveTitle("Tarravel");
  await expect(page.locator("#root")).not.toBeEmpty();

  const settings = await page.evaluate(() => window.__TARRAVEL__.invoke("get_settings", {}));
  expect(settings).toEqual({ libraryPaths: [], downloadPath: null, previewVolume: 1.0 });

  const changed = await page.evaluate(() =>
    window.__TARRAVEL__.invoke("set_preview_volume", { volume: 0.25 }),
  );
  expect(changed).toMatchObject({ previewVolume: 0.25 });
  expect(await host.invoke("get_settings")).toMatchObject({ previewVolume: 0.25 });
  const stored = path.join(host.storeDir, "settings.json");
  expect(existsSync(stored)).toBe(true);
  expect(JSON.parse(readFileSync(stored, "utf8"))).toMatchObject({ previewVolume: 0.25 });
  expect(errors).toEqual([]);
});

test("failed calls reject with the back end's message text", async ({ page, host }) => {
  await page.goto(host.baseUrl + "/");
  const rejections = await page.evaluate(async () => {
    const reasons: unknown[] = [];
    for (const [command, args] of [
      ["get_settings ", {}],
      ["delete_song", {}],
      ["set_preview_volume", { volume: "loud" }],
    ] as const) {
      try {
        await window.__TARRAVEL__.invoke(command, args);
        reasons.push("resolved");
      } catch (reason) {
        reasons.push(reason);
      }
    }
    return reasons;
  });
  expect(rejections[0]).toBe("Command get_settings  not found");
  expect(rejections[1]).toBe(
    "invalid args `path` for command `delete_song`: command delete_song missing required key path",
  );
  expect(rejections[2]).toEqual(
    expect.stringContaining("invalid args `volume` for command `set_preview_volume`"),
  );
});

test("a scan sends scan-progress to a listener, and unlisten stops it", async ({ page, host }) => {
  await page.goto(host.baseUrl + "/");
  const result = await page.evaluate(async (library) => {
    const shell = window.__TARRAVEL__;
    const seen: unknown[] = [];
    const dropped: unknown[] = [];
    const id = await shell.listen("scan-progress", (payload) => seen.push(payload));
    const other = await shell.listen("scan-progress", (payload) => dropped.push(payload));
    await shell.unlisten("scan-progress", other);
    await shell.invoke("set_library_paths", { paths: [library] });
    const songs = await shell.invoke("scan_library", {});
    for (let i = 0; i < 50 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await shell.unlisten("scan-progress", id);
    return { songs, seen, dropped, ids: [id, other] };
  }, host.workDir);
  expect(result.songs).toEqual([]);
  expect(result.seen[0]).toEqual({ done: 0, total: 0, current: "" });
  expect(result.dropped).toEqual([]);
  expect(result.ids[0]).not.toBe(result.ids[1]);
});

test("dialogs answer from the queue in order, then as cancelled", async ({ page, host }) => {
  await page.goto(host.baseUrl + "/");
  await host.answerDialogs(["/music/one.setlistx", ["/a", "/b"], null, "Ok"]);
  const answers = await page.evaluate(async () => {
    const d = window.__TARRAVEL__.dialog;
    return [
      await d.open({
        title: "Import setlist",
        filters: [{ name: "Setlist", extensions: ["setlistx"] }],
      }),
      await d.open({ multiple: true, directory: true }),
      await d.save({ defaultPath: "Rock Night.json" }),
      await d.message('Move "x" to the trash?', {
        title: "Delete song",
        kind: "warning",
        buttons: "OkCancel",
      }),
      await d.message("again", { buttons: "OkCancel" }),
      await d.open({}),
      await d.save({}),
    ];
  });
  expect(answers).toEqual(["/music/one.setlistx", ["/a", "/b"], null, "Ok", "Cancel", null, null]);
  const requests = await host.dialogRequests();
  expect(requests.map((r) => r.kind)).toEqual([
    "open",
    "open",
    "save",
    "message",
    "message",
    "open",
    "save",
  ]);
  expect(requests[0].options).toMatchObject({ title: "Import setlist" });
  expect(requests[3].options).toMatchObject({
    title: "Delete song",
    message: 'Move "x" to the trash?',
  });
});

test("calls without the right invoke key are refused", async ({ host }) => {
  expect((await host.invokeRaw("get_settings", {}, null)).status).toBe(401);
  expect((await host.invokeRaw("get_settings", {}, "0".repeat(32))).status).toBe(403);
  expect((await host.invokeRaw("get_settings", {})).status).toBe(200);
  const events = await fetch(`${host.baseUrl}/events?key=wrong`);
  expect(events.status).toBe(403);
});

test.describe("a settings file that cannot be read", () => {
  test.use({ hostOptions: { storeFiles: { "settings.json": '{"libraryPaths":' } } });

  test("tells that the library folders have to be added again", async ({ page, host }) => {
    await page.goto(host.baseUrl + "/");
    await expect.poll(async () => (await host.dialogRequests()).length).toBe(1);
    const [told] = await host.dialogRequests();
    const [sentence, kept] = String(told.options.message).split("\n");
    expect(sentence).toBe(
      "Your settings could not be read, so the library folders have to be added again in " +
        "Settings. The old file was kept as:",
    );
    expect(path.dirname(kept)).toBe(host.storeDir);
    expect(path.basename(kept)).toMatch(/^settings\.json\.unreadable-\d{8}-\d{6}$/);
    await expect(page.getByText("No library folders yet")).toBeVisible();
  });
});

test.describe("a setlists file that cannot be read", () => {
  test.use({ hostOptions: { storeFiles: { "setlists.json": '[{"id":"a"}]' } } });

  test("is kept aside, told once in a message box, and not saved over", async ({ page, host }) => {
    await page.goto(host.baseUrl + "/");
    await expect.poll(async () => (await host.dialogRequests()).length).toBe(1);
    const [told] = await host.dialogRequests();
    const message = String(told.options.message);
    expect(message).toMatch(
      /^Your setlists could not be read and start empty; the old ones are in the file kept as:\n/,
    );
    expect(told.options).toMatchObject({ kind: "warning", buttons: "Ok" });
    const kept = message.split("\n")[1];
    expect(path.dirname(kept)).toBe(host.storeDir);
    expect(path.basename(kept)).toMatch(/^setlists\.json\.unreadable-\d{8}-\d{6}$/);

    await host.invoke("save_setlists", { setlists: [{ id: "b", name: "B", songIds: [] }] });
    expect(readFileSync(kept, "utf8")).toBe('[{"id":"a"}]');
    await page.reload();
    await expect(page.getByText("No library folders yet")).toBeVisible();
    expect(await host.invoke("take_store_notices")).toEqual([]);
    expect(await host.dialogRequests()).toHaveLength(1);
  });
});
