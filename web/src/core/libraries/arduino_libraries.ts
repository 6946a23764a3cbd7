// The Arduino source libraries of the library manager: the installed list and search results as the
// core answers them (JSON texts of the Arduino CLI, enriched by the core), read defensively.
import type { Translate } from '../../i18n/i18n';
import { name_forms } from './block_libraries';

type Fields = Record<string, unknown>;

function is_fields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function fields(value: unknown): Fields {
  return is_fields(value) ? value : {};
}

export interface ArduinoLibrary {
  name: string;
  /** Empty when the library declares none (a legacy library has no library.properties). */
  version: string;
  /** What its library.properties says: author, else maintainer; sentence, else paragraph. */
  author: string;
  description: string;
  /** A legacy library: a folder of sources without library.properties. */
  legacy: boolean;
  install_dir: string;
  /** "local-arduino-zip" for ZIP imports. */
  source: string;
  quality_report: unknown;
}

/** The installed list: `installed_libraries` (or `libraries`), each `library` or a flat entry. */
export function read_installed_arduino_libraries(document: string): ArduinoLibrary[] {
  const parsed = fields(JSON.parse(document));
  const list = Array.isArray(parsed.installed_libraries) ? parsed.installed_libraries : Array.isArray(parsed.libraries) ? parsed.libraries : [];
  return list.filter(is_fields).flatMap((item) => {
    const library = is_fields(item.library) ? item.library : item;
    const name = text(library.name);
    if (name === '') return [];
    return [
      {
        name,
        version: text(library.version) || text(fields(item.latest).version),
        author: text(library.author) || text(library.maintainer),
        description: text(library.sentence) || text(library.paragraph),
        legacy: library.is_legacy === true,
        install_dir: text(library.install_dir),
        source: text(fields(library.zarn_install_source).source),
        quality_report: library.zarn_quality_report ?? null,
      },
    ];
  });
}

export interface SearchResult {
  name: string;
  version: string;
  author: string;
  description: string;
  versions: string[];
}

export interface SearchAnswer {
  results: SearchResult[];
  total: number | null;
}

function version_texts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => (typeof item === 'string' ? item.trim() : text(fields(item).version))).filter((item) => item !== '');
}

/** Version, else latest's, else library's, else "-". */
function displayed_version(entry: Fields): string {
  return text(entry.version) || text(fields(entry.latest).version) || text(fields(entry.library).version) || '-';
}

function author_of(entry: Fields): string {
  const latest = fields(entry.latest);
  const library = fields(entry.library);
  return text(entry.author) || text(entry.maintainer) || text(latest.author) || text(library.author) || text(library.maintainer);
}

function description_of(entry: Fields): string {
  return text(entry.sentence) || text(entry.paragraph) || text(entry.description) || text(fields(entry.latest).sentence);
}

export function read_search_answer(document: string): SearchAnswer {
  const parsed = fields(JSON.parse(document));
  const list = Array.isArray(parsed.libraries) ? parsed.libraries : [];
  const results = list.filter(is_fields).flatMap((entry) => {
    const name = text(entry.name) || text(fields(entry.library).name);
    if (name === '') return [];
    const latest = text(fields(entry.latest).version);
    const versions = [...new Set([...version_texts(entry.available_versions), ...version_texts(entry.versions), ...version_texts(entry.releases), ...(latest ? [latest] : [])])];
    return [{ name, version: displayed_version(entry), author: author_of(entry), description: description_of(entry), versions }];
  });
  return { results, total: typeof parsed.total === 'number' ? parsed.total : null };
}

/** Why an installed library shows no version: its metadata declares none, or it has no library.properties at all. */
export function missing_version_text(library: ArduinoLibrary, t: Translate): string {
  return library.legacy ? t('libraries:arduinoLibraries.legacyLibraryNoVersionDeclared') : t('libraries:arduinoLibraries.noVersionDeclared');
}

/**
 * The installed libraries a search finds without the library index: those whose name, author and
 * description hold every word (run of letters and digits) of the query.
 */
export function installed_matching(query: string, installed: ArduinoLibrary[]): ArduinoLibrary[] {
  const words = query.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
  if (words.length === 0) return [];
  return installed.filter((library) => {
    const text = [library.name, library.author, library.description].join(' ').toLowerCase();
    return words.every((word) => text.includes(word));
  });
}

/** The installed copy of a library, matched by lower-cased name or by its letters and digits. */
export function installed_arduino_copy(name: string, installed: ArduinoLibrary[]): ArduinoLibrary | undefined {
  const wanted = new Set(name_forms(name));
  return installed.find((library) => name_forms(library.name).some((form) => wanted.has(form)));
}

/** The result count line: "找到 N 个结果", and the shown part when the total exceeds it. */
export function result_count_text(answer: SearchAnswer, t: Translate): string {
  const count = answer.total ?? answer.results.length;
  const base = t('libraries:arduinoLibraries.foundResults', { countValue: count });
  return answer.total !== null && answer.total > answer.results.length
    ? base + t('libraries:arduinoLibraries.showingTheMostRelevant', { length: answer.results.length })
    : base;
}

export const k_quick_searches = ['Servo', 'DHT', 'MPU6050', 'ESP32Servo', 'FastLED', 'ArduinoJson', 'OLED', 'AccelStepper'];
export const k_search_timeout_ms = 60_000;
export const k_search_timeout_code = 'LIBRARY_SEARCH_TIMEOUT';
