/*
 * Implements the pieces both shells share: it looks up and brotli-decompresses embedded page
 * assets, picks a content type, and makes and compares the invoke key. It also builds the bridge
 * script and places it in the page's HTML. The bridge is one JavaScript template. Its %EVENTS%
 * slot takes either the pushed-event snippet or the server-sent stream snippet, and then the key
 * and base are filled in.
 */
#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::shell {

namespace {

// Searching resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again; replacing "%KEY%" with "ab" in "%KEY%-%KEY%" gives "ab-ab".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Shared by both shells; %KEY%, %BASE% and %EVENTS% are filled in per shell.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  if (window.__TARRAVEL__) return;
  const KEY = "%KEY%";
  const BASE = "%BASE%";
  const listeners = new Map();
  let nextId = 1;

  const post = async (path, body) => {
    const res = await fetch(BASE + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Invoke-Key": KEY },
      body: JSON.stringify(body === undefined ? {} : body),
    });
    const text = await res.text();
    let value;
    try { value = text === "" ? null : JSON.parse(text); } catch (_) { value = text; }
    if (res.ok) return value;
    throw value;
  };

  const deliver = (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(payload); } catch (err) { console.error(err); }
    }
  };

%EVENTS%

  const shell = {
    invoke: (command, args) => post("/invoke/" + encodeURIComponent(command), args ?? {}),
    listen: async (event, handler) => {
      await eventsReady(event);
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return id;
    },
    unlisten: async (event, id) => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    },
    dialog: Object.freeze({
      open: (options) => post("/dialog/open", options ?? {}),
      save: (options) => post("/dialog/save", options ?? {}),
      message: (message, options) => post("/dialog/message", { ...(options ?? {}), message: String(message) }),
    }),
  };
  Object.defineProperty(window, "__TARRAVEL__", { value: Object.freeze(shell) });
})();
)JS";

// Pushed events: the shell evaluates window.__TARRAVEL_EVENT__(name, payload).
constexpr std::string_view kPushedEvents = R"JS(  const eventsReady = async () => {};
  Object.defineProperty(window, "__TARRAVEL_EVENT__", { value: deliver });)JS";

// One stream for all events; listen() resolves once the stream is open, so nothing sent after
// that is missed.
constexpr std::string_view kStreamedEvents = R"JS(  let source = null;
  let opened = null;
  const attached = new Set();
  const eventsReady = (event) => {
    if (!opened) {
      opened = new Promise((resolve, reject) => {
        source = new EventSource(BASE + "/events?key=" + encodeURIComponent(KEY));
        source.onopen = () => resolve();
        source.onerror = () => { if (source.readyState === EventSource.CLOSED) reject("event stream closed"); };
      });
    }
    return opened.then(() => {
      if (attached.has(event)) return;
      attached.add(event);
      source.addEventListener(event, (e) => {
        let payload;
        try { payload = JSON.parse(e.data); } catch (_) { payload = e.data; }
        deliver(event, payload);
      });
    });
  };)JS";

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table,
                                std::string_view request_path) {
  std::string_view path = request_path;
  // The query or fragment is cut first: "/app.js?v=2#top" looks up "/app.js", and "/?x=1" becomes
  // empty and then "/index.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  // The search is linear, and if two entries share a path the first one in the table wins.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const EmbeddedAsset& asset) { return asset.path == path; });
  return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer is sized from the table, and decoded is both its capacity going in and the count
  // written coming out, so any shortfall fails the size check.
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
  }};
  // The extension is the text from the last dot, and only when that dot comes after the last
  // slash: "/v1.2/readme" has none and "/a.tar.gz" gives ".gz", so both get octet-stream.
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lower-cased so that "/LOGO.PNG" still maps to image/png.
  std::string extension = core::ascii_lower(path.substr(dot));
  for (const auto& entry : kTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

std::string make_invoke_key() { return core::hex_lower(platform::random_bytes(16)); }

bool invoke_key_matches(std::string_view expected, std::string_view presented) {
  // An empty expected key refuses every call, even an empty presented one; a length mismatch
  // returns at once, so the timing shows only the length, not where a difference lies.
  if (expected.empty() || presented.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Every byte pair is XORed into one accumulator with no early exit, so comparing "abcd" with
    // "abxd" takes as long as with "zbcd".
    diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
  }
  return diff == 0;
}

std::string bridge_script(const BridgeOptions& options) {
  std::string script(kBridgeTemplate);
  // The events slot gets one of the two snippets, chosen by server_sent_events; the snippets refer
  // to KEY and BASE as script constants, so they carry no placeholders of their own.
  replace_all(script, "%EVENTS%", options.server_sent_events ? kStreamedEvents : kPushedEvents);
  // The key is hex and the base a fixed path, so neither needs escaping inside the quotes.
  replace_all(script, "%KEY%", options.key);
  replace_all(script, "%BASE%", options.base);
  return script;
}

std::string inject_script(std::string_view html, std::string_view script) {
  std::string tag = "<script>";
  tag += script;
  tag += "</script>";
  // Matching runs on a lower-cased copy so that "<HEAD>" is found too; the positions found there
  // are then used in the original text.
  std::string lowered = core::ascii_lower(html);
  std::size_t at = 0;
  for (std::size_t open = lowered.find("<head"); open != std::string::npos;
       open = lowered.find("<head", open + 1)) {
    char next = open + 5 < lowered.size() ? lowered[open + 5] : '\0';
    // The character after "<head" must end the tag name, which skips "<header>"; the first real
    // head tag ends the search even when it has no closing '>', and then the insertion stays at
    // the front.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      auto close = lowered.find('>', open);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html);
  // With no head tag, at stays 0 and the script goes before everything, e.g. in front of
  // "<!doctype html>".
  out.insert(at, tag);
  return out;
}

std::string cancelled_dialog_answer(std::string_view kind) {
  // The quoted "Cancel" matches what button_label gives a message box closed without a choice.
  return kind == "message" ? "\"Cancel\"" : "null";
}

}  // namespace tarravel::shell
