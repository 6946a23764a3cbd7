// The core writes each device check's title and evidence in Chinese, the form its report keeps; the panel
// says them in the interface language. What the board or the board's configuration reported inside them
// (chip, sizes, modes, the build target) stays as it came.
import { failure_in_language, type FailureWording } from '../commands/error_text';
import { k_hidden_mac } from './device_health';
import { escape_regexp } from '../text/regexp';

/** A whole text of the core, its values captured, with what it reads as in English. */
const whole = (zh: string, en: string): FailureWording => {
  const fields = zh.split('{}');
  const source = fields.map(escape_regexp).join('(.+?)');
  const fill = (text: string) => text.split('{}').reduce((filled, piece, index) => (index === 0 ? piece : `${filled}$${index}${piece}`), '');
  return [new RegExp(`^${source}$`, 'u'), fill(zh), fill(en)];
};

// More particular forms before the general ones they share a start with.
const k_check_texts: FailureWording[] = [
  whole('ESP32 真机握手成功', 'ESP32 handshake succeeded'),
  whole('芯片型号匹配关系尚不明确', 'Whether the chip model matches is unclear'),
  whole('芯片型号与编译目标匹配', 'The chip model matches the build target'),
  whole('芯片型号与编译目标不匹配', 'The chip model does not match the build target'),
  whole('实体 Flash 与板卡配置匹配', 'The physical flash matches the board configuration'),
  whole('板卡配置的 Flash 大于实体容量', 'The configured flash is larger than the physical flash'),
  whole('当前配置只使用了部分实体 Flash', 'The configuration uses only part of the physical flash'),
  whole('实体 Flash 容量未被真机明确报告', 'The board did not clearly report its physical flash size'),
  whole('已读取实体 Flash，但配置容量不明确', 'The physical flash was read, but the configured size is unclear'),
  whole('Flash 容量关系尚不明确', 'How the flash sizes relate is unclear'),
  whole('真机报告了 PSRAM，但配置意图不明确', 'The board reported PSRAM, but what the configuration intends is unclear'),
  whole('PSRAM 未被明确报告，保持未知', 'PSRAM was not clearly reported and stays unknown'),
  whole('已启用的 PSRAM 获得真机报告', 'The board reported the enabled PSRAM'),
  whole('已配置 PSRAM，但真机未明确报告容量', 'PSRAM is configured, but the board did not clearly report its size'),
  whole('真机报告了 PSRAM，但当前配置未启用', 'The board reported PSRAM, but the configuration does not enable it'),
  whole('当前板卡配置明确未启用 PSRAM', 'The board configuration clearly leaves PSRAM off'),
  whole('未能与 ESP32 建立可靠握手', 'No reliable handshake with the ESP32'),
  whole('ESP32 真机握手超时', 'The ESP32 handshake timed out'),
  whole('ESP32 真机体检已取消', 'The ESP32 device check was cancelled'),
  whole('当前编译目标暂不支持真机体检', 'The device check does not support this build target yet'),
  whole('未能确认芯片型号与编译目标', 'The chip model could not be confirmed against the build target'),
  whole('未能确认实体 Flash 容量', 'The physical flash size could not be confirmed'),
  whole('未能确认 PSRAM 状态', 'The PSRAM state could not be confirmed'),
  whole('真机体检环境尚未就绪', 'The device check environment is not ready'),
  whole('未能解析当前板卡目标', 'The board target could not be resolved'),
  whole('真机体检请求无效', 'The device check request is invalid'),
  whole('未能解析当前板卡核心配置', "The board core's configuration could not be read"),
  whole('串口正被其他操作占用', 'The serial port is in use by another operation'),
  whole('另一项串口操作正在进行，请等待其结束后重试', 'Another serial operation is running; wait for it to end and try again'),
  whole('esptool 已响应，但没有明确报告芯片型号', 'esptool answered but did not clearly report the chip model'),
  whole('芯片报告：{}', 'Chip reports: {}'),
  whole('编译目标 {} · 真机 {}', 'Build target {} · board {}'),
  whole('配置与实测均为 {}', 'Configured and measured: both {}'),
  whole('配置 {} · 实测 {}；继续烧录可能越界', 'Configured {} · measured {}; flashing on may write past its end'),
  whole('配置 {} · 实测 {}', 'Configured {} · measured {}'),
  whole('当前配置为 {}', 'Configured as {}'),
  whole('实测 {} · build.flash_size={} 无法可靠解析', 'Measured {} · build.flash_size={} cannot be read reliably'),
  whole('实测 {} · 配置 disabled', 'Measured {} · configured disabled'),
  whole('实测 {}', 'Measured {}'),
  whole('模式 已启用 · 实测 {}', 'Mode enabled · measured {}'),
  whole('模式 {} · 实测 {}', 'Mode {} · measured {}'),
  whole('模式 已启用；未报告不等于不存在', 'Mode enabled; not reported does not mean absent'),
  whole('模式 {}；未报告不等于不存在', 'Mode {}; not reported does not mean absent'),
  whole('未把“未报告容量”推断为硬件不存在', 'An unreported size was not taken to mean the hardware is absent'),
  whole('串口被占用或当前进程没有访问权限', 'The serial port is in use, or this program may not open it'),
  whole('未找到或无法打开所选串口', 'The chosen serial port was not found or cannot be opened'),
  whole('未进入可握手状态；请检查 BOOT 操作、数据线与供电', 'The board is not ready for a handshake; check BOOT, the cable and the power'),
  whole('底层探测未成功；为保护设备隐私，原始串口输出未返回', "The probe did not succeed; the raw serial output is not returned, to keep the device's data private"),
  whole('在安全时限内未收到芯片响应；请检查端口、数据线与 BOOT 操作', 'The chip did not answer within the safe time limit; check the port, the cable and BOOT'),
  whole('探测在完成握手前被取消，未写入 Flash', 'The probe was cancelled before the handshake finished; nothing was written to flash'),
  whole('首版仅支持解析为 esp32:esp32:* 的板卡目标', 'This version only supports board targets that resolve to esp32:esp32:*'),
  whole('无法初始化本地板卡核心环境；未执行串口探测', "The board core's local environment could not be set up; the serial port was not probed"),
  whole('板卡或配置选项无效；未执行串口探测', 'The board or its options are invalid; the serial port was not probed'),
  whole('无法可靠读取 build.mcu、Flash、分区或 PSRAM 配置；未执行真机探测', 'build.mcu, flash, partitions or PSRAM settings could not be read reliably; the board was not probed'),
  whole('requestId 必须为正整数', 'requestId must be a positive integer'),
  whole('FQBN 为空或长度异常', 'The FQBN is empty or of an unusual length'),
  whole('串口名称为空或包含非法字符', 'The port name is empty or holds characters it may not'),
];

/**
 * A device check's title or evidence in the interface language, the mark of a hidden MAC address too; a
 * text the core does not write stays as it is.
 */
export function check_text(text: string, english: boolean): string {
  return failure_in_language(text, english, k_check_texts).split(k_hidden_mac).join(english ? '[full MAC hidden]' : k_hidden_mac);
}
