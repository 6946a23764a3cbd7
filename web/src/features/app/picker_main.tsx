// The picker the core serves in browser mode, on a site of its own that the app's page frames but cannot
// read. Its calls carry the pick's secret, which only this document was served with.
import type { FolderListing } from '../../bridge/shell';
import { FolderBrowser, type PickRequest, type PickSource } from './folder_browser';
import { document_calls, show_served_document } from './served_document';

const call = document_calls('/picker');

// The core's refusals read as the folder browser shows them: the core's own text.
const source: PickSource = {
  browse: (path) => call<FolderListing>('browse', path === undefined ? {} : { path }).catch((error: Error) => Promise.reject(error.message)),
  choose: (paths) => call<object>('choose', { paths }).then(() => undefined, (error: Error) => Promise.reject(error.message)),
  cancel: () => void call('cancel').catch(() => undefined),
};

show_served_document(call, (request: PickRequest) => <FolderBrowser request={request} source={source} />);
