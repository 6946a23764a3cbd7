// The unit tests read the texts of either language whatever the page's, so both dictionaries are loaded first.
import { load_dictionary } from '../src/i18n/i18n';

await Promise.all([load_dictionary('zh-CN'), load_dictionary('en-US')]);
