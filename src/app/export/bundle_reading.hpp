#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zarn::app::exports {

// A fixed text the export writes into a bundle with its English reading; each "{...}" is a part the
// text carries over (a name, a path, a count), read in turn.
struct BundleText {
    std::string_view chinese;
    std::string_view english;
};

// The notes and warnings the export writes into the manifest.
namespace bundle_text {
inline constexpr BundleText link_in_folder{"已排除目录内符号链接：{}", "Link inside a folder left out: {}"};
inline constexpr BundleText large_in_folder{"已排除过大文件：{}", "File too large, left out: {}"};
inline constexpr BundleText item_link{"项目 '{}' 因符号链接被排除", "Item '{}' left out: it is a symbolic link"};
inline constexpr BundleText item_large{"项目 '{}' 文件过大，未打包", "Item '{}' not packed: the file is too large"};
inline constexpr BundleText large_once_read{"文件读取后超过大小上限，已排除：{}",
                                            "File over the size limit once read, left out: {}"};
inline constexpr BundleText binary{"二进制文件无法可靠隐去敏感文本，已排除：{}",
                                   "Binary file left out: sensitive text cannot be hidden in it reliably: {}"};
inline constexpr BundleText no_local_file{"清单项目 '{}' 的本地文件不存在",
                                          "The local file of item '{}' does not exist"};
inline constexpr BundleText no_content{"清单项目 '{}' 未提供本地文件或内容", "Item '{}' gave no local file or content"};
inline constexpr BundleText more_notes{"另有 {} 条打包提示未列出", "{} more packaging notes not listed"};
inline constexpr BundleText over_file_cap{"文件超过单文件大小上限", "The file is over the size limit of one file"};
inline constexpr BundleText over_file_cap_once_read{"文件读取后超过单文件大小上限",
                                                    "The file is over the size limit of one file once read"};
inline constexpr BundleText empty_folder{"目录中没有可打包的普通文件", "The folder holds no ordinary file to pack"};
inline constexpr BundleText unsafe_link{"符号链接或重解析点未打包", "Symbolic link or reparse point not packed"};
inline constexpr BundleText by_level{"已按内容档位排除", "Left out by the content level"};
inline constexpr BundleText serial_content{"已按隐私设置排除串口内容", "Serial content left out by the privacy settings"};
inline constexpr BundleText unreadable_binary{"启用隐私处理时不打包无法检查的二进制内容",
                                              "Binary content that cannot be checked is not packed while privacy is on"};
}  // namespace bundle_text

// The Chinese text of `text` with its parts filled in.
template <class... Parts>
std::string chinese(const BundleText& text, const Parts&... parts) {
    return fmt::format(fmt::runtime(text.chinese), parts...);
}

// Where an English reader finds the reading of a bundle entry.
inline constexpr std::string_view k_bundle_reading_folder = "en-US/";

// An entry as an English reader reads it: every quoted text that is one of the fixed texts the export,
// the summary and the page write becomes its English reading, and every mark the redaction leaves
// names what it hid in English; everything else stays byte for byte.
std::string english_reading(std::string_view entry);

// One text as an English reader reads it, by the same rules.
std::string english_text(std::string_view text);

// Only the marks the redaction leaves, named in English.
std::string marks_in_english(std::string text);

}  // namespace zarn::app::exports
