// The page's entry. The same bundle runs in two places:
// - embedded in the desktop program (the `frontend:` scheme), shown while the notes server starts:
//   it only keeps the loading state and never calls the notes API;
// - served by korvi-server: it loads the application (a separate chunk, so the embedded copy
//   stays small and shows at once).
import "./styles/index.css";
import { showLoadingHint } from "./loading";

const embedded = location.protocol === "frontend:";

if (embedded) {
  showLoadingHint(document);
} else {
  showLoadingHint(document);
  import("./app/start")
    .then(({ start }) => start(document.getElementById("app") ?? document.body))
    .catch((error: unknown) => {
      const text = document.querySelector(".loading-text");
      if (text) text.textContent = `Korvi could not start: ${String(error)}`;
      document.querySelector(".loading")?.setAttribute("aria-busy", "false");
    });
}
