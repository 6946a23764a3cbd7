// The core's question served in browser mode, on the picker's site that the app's page frames but cannot
// read. Its calls carry the question's secret, which only this document was served with.
import { document_calls, show_served_document } from './served_document';
import { CoreConfirmation, type CoreQuestion } from './core_confirmation';

const call = document_calls('/confirm');

show_served_document(call, (question: CoreQuestion) => (
  <CoreConfirmation question={question} answer={(yes) => void call('answer', { yes }).catch(() => undefined)} />
));
