import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/app";
import { applyTheme, loadTheme } from "./lib/theme";
import "./styles/app.css";

// Theme first so the page never paints in the wrong colours.
applyTheme(loadTheme());
window.addEventListener("contextmenu", (e) => e.preventDefault());
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
