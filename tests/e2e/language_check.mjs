// The interface speaks one language: on an English page no visible text holds Chinese characters, and on
// a Chinese page no visible text is a phrase of English words. Texts that come from outside (a project's
// name, a board name from boards.txt, compiler and serial output, what the user typed into a block) are
// no interface texts: the page marks where they sit with `data-zarn-external`, and the check leaves those
// elements out, as it leaves out what is typed into blocks (text fields, variable names) and texts marked
// with their own `lang`. Accessible names count as visible texts.
import assert from "node:assert/strict";

/** The visible interface texts of the page that are not in its language, each with where it sits. */
export function languageFaults(page) {
  return page.evaluate(() => {
    const english = document.documentElement.lang === "en-US";
    // Han characters, CJK punctuation and full-width forms.
    const chinese = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/;
    // Two English words in a row, the second a lower-case word of three letters or more ("Serial port
    // opened", "delay 520 milliseconds"): names such as "Arduino Uno" or "Zarn LAB" are not phrases.
    const phrase = /\b[A-Za-z][a-z]*(?:\s+\d+)?\s+[a-z]{3,}\b/;
    const foreign = (text) => (english ? chinese.test(text) : phrase.test(text) && !chinese.test(text));
    const exempt = (element) =>
      element.closest("[data-zarn-external], .blocklyTextInputField, .blocklyVariableField, script, style, noscript, code, pre") !== null ||
      // A text marked as another language (a language named in itself) is in that language on purpose.
      (element.closest("[lang]")?.lang ?? document.documentElement.lang) !== document.documentElement.lang;
    const shown = (element) => {
      if (!element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return false;
      const box = element.getBoundingClientRect();
      return box.width > 1 && box.height > 1;
    };
    const where = (element) => {
      const owner = element.closest("[data-zarn-role]");
      const role = owner ? `[data-zarn-role="${owner.dataset.zarnRole}"] ` : "";
      return `${role}${element.tagName.toLowerCase()}${element.className && typeof element.className === "string" ? `.${element.className.trim().split(/\s+/).join(".")}` : ""}`;
    };
    const faults = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.replace(/\s+/g, " ").trim();
      const element = node.parentElement;
      if (!text || !element || !foreign(text) || exempt(element) || !shown(element)) continue;
      faults.add(`"${text.slice(0, 80)}" in ${where(element)}`);
    }
    // A closed menu's choices are interface texts too, though only the chosen one is drawn.
    for (const select of document.querySelectorAll("select")) {
      if (exempt(select) || !shown(select)) continue;
      for (const option of select.options) {
        const text = option.text.replace(/\s+/g, " ").trim();
        if (text && foreign(text) && !exempt(option)) faults.add(`option "${text.slice(0, 80)}" in ${where(select)}`);
      }
    }
    // A control's accessible name is read out though nothing draws it (a terminal's hidden field), and
    // is the page's own also where what the control shows comes from outside: only a name marked itself
    // as from outside is left out.
    for (const element of document.querySelectorAll("[aria-label]")) {
      const name = element.getAttribute("aria-label");
      const outside = element.matches("[data-zarn-external]") || (element.closest("[lang]")?.lang ?? document.documentElement.lang) !== document.documentElement.lang;
      if (foreign(name) && !outside && element.checkVisibility() && !element.closest('[aria-hidden="true"]')) faults.add(`accessible name "${name}" in ${where(element)}`);
    }
    for (const element of document.querySelectorAll("input[placeholder], textarea[placeholder]")) {
      if (foreign(element.placeholder) && !exempt(element) && shown(element)) faults.add(`placeholder "${element.placeholder}" in ${where(element)}`);
    }
    return [...faults];
  });
}

/** Fails, naming the screen, when a visible interface text of the page is not in the page's language. */
export async function checkLanguage(page, screen) {
  const faults = await languageFaults(page);
  const language = await page.evaluate(() => document.documentElement.lang);
  assert.deepEqual(faults, [], `${screen} (${language}) shows texts of the other language:\n${faults.join("\n")}`);
}
