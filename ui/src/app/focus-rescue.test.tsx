import { act, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { expect, it } from "vitest";
import { useFocusRescue } from "./focus-rescue";

// A view with a search box and a strip of three controls, each of which can be taken away.
function Page() {
  useFocusRescue();
  const [shown, setShown] = useState(["Clear finished", "Hide downloads", "Retry"]);
  const [strip, setStrip] = useState(true);
  return (
    <>
      <main className="content">
        <input className="search" aria-label="Search" />
      </main>
      {strip && (
        <section className="downloads-panel">
          {shown.map((name) => (
            <button
              key={name}
              type="button"
              onClick={() => setShown((s) => s.filter((n) => n !== name))}
            >
              {name}
            </button>
          ))}
          <button type="button" onClick={() => setStrip(false)}>
            Close strip
          </button>
        </section>
      )}
    </>
  );
}

it("moves the focus on when its control goes away, never to the page", async () => {
  render(<Page />);
  const button = (name: string) => screen.getByRole("button", { name });
  const press = (name: string) =>
    act(() => {
      button(name).focus();
      button(name).click();
    });

  // The control that followed in the strip takes the focus.
  press("Clear finished");
  await waitFor(() => expect(button("Hide downloads")).toHaveFocus());
  press("Retry");
  await waitFor(() => expect(button("Close strip")).toHaveFocus());
  // With the strip gone, the view's search box.
  press("Close strip");
  await waitFor(() => expect(screen.getByRole("textbox", { name: "Search" })).toHaveFocus());
});
