// Why a code-hosting repository's board packages could not be listed: the core's known starts said in
// the interface language, the transport's own reason after them as it came.
import { failure_in_language, type FailureWording } from '../commands/error_text';

const k_listing_failures: FailureWording[] = [
  [/^Failed to query cloud repository tree: /, '查询云端仓库目录失败：', 'Failed to query cloud repository tree: '],
  [/^Cloud repository tree query failed: /, '云端仓库目录查询失败：', 'Cloud repository tree query failed: '],
  [/^Cloud tree response missing 'tree' array$/, "云端仓库目录的回答缺少 'tree' 数组", "Cloud tree response missing 'tree' array"],
  [/^No board package found in repository \(board\.json not found\)\.$/, '仓库中未找到板卡包（没有 board.json）。', 'No board package found in repository (board.json not found).'],
];

/** The core's reason a listing failed, in the interface language. */
export function listing_failure_text(error: unknown, english: boolean): string {
  return failure_in_language(error, english, k_listing_failures);
}
