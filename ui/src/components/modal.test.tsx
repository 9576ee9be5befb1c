import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useId, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./modal";

function Dialog({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose: () => void;
  children: React.ReactNode;
}) {
  const id = useId();
  return (
    <Modal width={420} titleId={id} onDismiss={onClose} closeOnEscape>
      <h2 id={id}>{title}</h2>
      {children}
    </Modal>
  );
}

// A page with an opener behind the dialog; the dialog's body is given per case.
function Page({ body }: { body: (close: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button">Behind</button>
      {open && (
        <Dialog title="Test dialog" onClose={() => setOpen(false)}>
          {body(() => setOpen(false))}
        </Dialog>
      )}
    </>
  );
}

describe("modal dialogs", () => {
  it.each([
    [
      "the first field",
      () => (
        <>
          <button type="button">Back</button>
          <input aria-label="Name" />
          <button type="button" className="primary">
            Create
          </button>
        </>
      ),
      "Name",
    ],
    [
      "the primary button",
      () => (
        <>
          <button type="button">Cancel</button>
          <button type="button" className="primary">
            Create
          </button>
        </>
      ),
      "Create",
    ],
    [
      "the first button",
      () => (
        <>
          <button type="button">One</button>
          <button type="button">Two</button>
        </>
      ),
      "One",
    ],
  ])("opens with the focus on %s and a name from its title", async (_n, body, focused) => {
    render(<Page body={body} />);
    await userEvent.click(screen.getByText("Open"));
    expect(screen.getByRole("dialog", { name: "Test dialog" })).toHaveAttribute(
      "aria-modal",
      "true",
    );
    expect(document.activeElement).toHaveAccessibleName(focused);
  });

  it("keeps Tab and Shift+Tab inside and gives the focus back on close", async () => {
    const user = userEvent.setup();
    render(
      <Page
        body={(close) => (
          <>
            <input aria-label="Name" />
            <button type="button" disabled>
              Off
            </button>
            <button type="button" onClick={close}>
              Close
            </button>
          </>
        )}
      />,
    );
    await user.click(screen.getByText("Open"));
    const seen: (string | null)[] = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      seen.push(
        document.activeElement!.textContent || document.activeElement!.getAttribute("aria-label"),
      );
    }
    await user.tab({ shift: true });
    seen.push(document.activeElement!.textContent);
    expect(seen).toEqual(["Close", "Name", "Close", "Name", "Close"]);

    await user.click(screen.getByText("Close"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByText("Open")).toHaveFocus();
  });

  it("keeps the page's keys from acting behind it, except Escape, which closes it", async () => {
    const user = userEvent.setup();
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    render(<Page body={() => <button type="button">Inside</button>} />);
    await user.click(screen.getByText("Open"));
    await user.keyboard("{ArrowDown}{Delete} ");
    expect(behind).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    window.removeEventListener("keydown", behind);
    expect(behind).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByText("Open")).toHaveFocus();
  });

  it("returns the focus past a dialog that handed over to another", async () => {
    const user = userEvent.setup();
    function Handover() {
      const [step, setStep] = useState<"none" | "first" | "second">("none");
      return (
        <>
          <button type="button" onClick={() => setStep("first")}>
            Plus
          </button>
          {step === "first" && (
            <Dialog title="First" onClose={() => setStep("none")}>
              <button type="button" onClick={() => setStep("second")}>
                Next
              </button>
            </Dialog>
          )}
          {step === "second" && (
            <Dialog title="Second" onClose={() => setStep("none")}>
              <input aria-label="Rule name" autoFocus />
            </Dialog>
          )}
        </>
      );
    }
    render(<Handover />);
    await user.click(screen.getByText("Plus"));
    await user.click(screen.getByText("Next"));
    expect(screen.getByLabelText("Rule name")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.getByText("Plus")).toHaveFocus();
  });
});
