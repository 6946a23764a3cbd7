// Why the core did not send a request to the model service: its known refusal said in the interface
// language, any other reason as it came.
import { failure_in_language, type FailureWording } from '../commands/error_text';

const k_request_failures: FailureWording[] = [
  [/^AI 请求内容无法可靠脱敏，未发送$/, 'AI 请求内容无法可靠脱敏，未发送', 'The AI request was not sent: its content could not be redacted reliably'],
];

/** The core's reason a request was not sent, in the interface language. */
export function request_failure_text(error: unknown, english: boolean): string {
  return failure_in_language(error, english, k_request_failures);
}
