// Chinese texts of the `serial` namespace.

export const serial = {
  monitor: {
    title: '串口监视器',
  },
  mode: {

  },
  lineEnding: {

  },
  window: {

  },
  errors: {

  },
  format: {

  },
  trigger: {

  },
  plot: {

  },
  series: {

  },
  export: {

  },
  terminalFeed: {
    systemTheViewFellBehind: '[系统] 显示跟不上数据，跳过了 {{lines}} 行',
  },
  serialSession: {
    systemSerialPortSwitchedTo: '[系统] 串口已切换至 {{port}} @ {{baud}} 波特率',
    systemBaudRateSwitchedTo: '[系统] 波特率已切换至 {{baud}}',
    systemSerialPortOpenedBaud: '[系统] 串口已打开：{{port}} @ {{baud}} 波特率',
    systemSerialPortReconnectedBaud: '[系统] 串口已自动重连：{{port}} @ {{baud}} 波特率',
    serialPortReconnected: '串口已自动重连',
    systemSerialMonitorRestoredBaud: '[系统] 已恢复串口监视器：{{port}} @ {{baud}} 波特率',
    serialMonitorRestored: '已恢复串口监视器',
    serialPortOpened: '串口已打开',
    systemSerialPortClosedThe: '[系统] 串口已真正关闭，端口已经释放。',
    serialPortClosedAndReleased: '串口已关闭，端口已释放',
    chooseAPortFirst: '请先选择端口',
    error: '[错误] ',
    systemSerialPortDisconnected: '[系统] 串口已断开: {{reason}}',
    serialPortDisconnected: '串口已断开',
    systemAutomaticReconnectionStoppedCheck: '[系统] 自动重连已停止，请检查设备连接后手动重新打开串口。',
    serialReconnectionFailedCheckThe: '串口自动重连失败，请检查设备连接',
    systemSerialPortLostReconnecting: '[系统] 串口断开，{{value}} 秒后尝试重连 ({{attempt}}/{{reconnect_attempts}})...',
    systemReason: '[系统] 断开原因: {{reason}}',
    errorSendFailed: '[错误] 发送失败: ',
    systemReconnectionAttemptFailed: '[系统] 第 {{attempt}} 次重连失败: {{said}}',
    switchingTheSerialPortOr: '串口端口或波特率切换失败',
    restoreSuperseded: '串口恢复请求已被较新的操作取代',
  },
  consoleControls: {
    baudRate: '波特率',
    text: '文本',
    data: '数据',
    view: '显示',
    lineEnding: '行尾',
    noLineEnding: '无行尾',
    timestamps: '时间戳',
    resume: '继续',
    pause: '暂停',
    clear: '清空',
  },
  consoleHost: {
    reconnecting: '正在重连',
    theSerialMonitorIsBack: '串口监视器已收回主窗口',
    theSerialPortIsNot: '串口尚未打开',
    chooseASerialPortFirst: '请先选择串口',
    invalidBaudRate: '波特率无效',
    theSerialMonitorOpenedIn: '串口监视器已弹出为独立窗口',
  },
  consoleView: {
    serialMonitor: '串口监视器',
    serial: '串口',
    buildOutput: '编译输出',
    serialPort: '串口',
    noPort: '未选择串口',
    closePort: '关闭串口',
    openPort: '打开串口',
    sendToTheSerialPort: '发送到串口…',
    textToSend: '发送内容',
    send: '发送',
  },
  consoleWindow: {
    zarnSerialMonitor: 'Zarn 串口监视器',
    theSerialConsoleWindowCould: '串口浮窗创建失败',
  },
  portMenu: {
    reconnecting: '正在重连',
    chooseASerialPort: '选择串口',
    noPort: '未选择串口',
    serialPort: '串口',
    connectedDevice: '连接设备',
    disconnect: '断开',
    noDeviceConnected: '未连接任何设备',
    availablePorts: '可用端口（{{length}} 个）',
    scanningPorts: '正在扫描串口…',
    noDeviceDetected: '未检测到设备',
    plugInTheUsbCable: '请插入 USB 线并点击刷新',
    refresh: '刷新',
    portByItsPath: '按路径指定端口',
    useThisPort: '使用此端口',
  },
  serialConsole: {
    thereIsNoSerialOutput: '当前没有可导出的串口内容',
    serialOutputExported: '串口内容已导出',
    theSerialMonitorIsOpen: '串口监视器已弹出为独立窗口',
    closePort: '关闭串口',
    openPort: '打开串口',
    export: '导出',
    sendToTheSerialPort: '发送到串口…',
    textToSend: '发送内容',
    send: '发送',
  },
  serialPlotter: {
    chineseHeadersCompatible: '中文表头（兼容）',
    identifierHeadersForPrograms: '英文标识表头（供程序读取）',
    headersInTheInterfaceLanguage: '界面语言表头',
    sample: '样本 {{sample}}',
    discardTheTriggerCaptureThat: '丢弃未导出的触发录制？',
    serialDataExported: '已导出串口数据',
    manyCharactersCouldNotBe: '收到较多无法解码字符，设备程序与监视器的波特率可能不一致。',
    dismiss: '关闭',
    resume: '继续',
    pause: '暂停',
    zoomIn: '放大',
    zoomOut: '缩小',
    followLatest: '跟随最新',
    csvHeaderForm: 'CSV 表头形式',
    exportCsv: '导出 CSV',
    clear: '清空',
    series: '数据',
    latest: '当前',
    min: '最小',
    max: '最大',
    linesHadMoreThan8: '{{cutLines}} 行的数值超过 8 个：只绘制每行的前 8 个，与 CSV 导出相同',
    linesOver8192Characters: '超长行（超过 8192 个字符）{{overlongLines}} · 数据过多丢弃的行 {{floodedLines}} · 来不及绘制丢弃的记录 {{droppedRecords}}',
  },
  serialTerminal: {
    lineOver8192Characters: ' …（行超过 8192 个字符，其余部分未显示）',
    jumpToLatest: '回到最新输出',
    output: '串口输出',
    input: '终端输入',
  },
  triggerPanel: {
    theTriggerSettingsAreNot: '触发条件无效',
    idle: '未布防',
    armedWaitingForTheTrigger: '已布防，等待触发',
    triggeredRecording: '已触发，正在录制',
    captureFrozen: '录制已冻结',
    triggerRecorder: '触发录制',
    series: '数据',
    comparison: '比较',
    threshold: '阈值',
    beforeS: '触发前 (秒)',
    afterS: '触发后 (秒)',
    records: '条',
    truncated: '已截断',
    arm: '布防',
    cancel: '取消',
    freeze: '冻结',
    exportCapture: '导出录制',
    armAgain: '重新布防',
    end: '结束',
  },
  consoleMessages: {
    oddHex: 'Hex 长度必须是偶数',
  },
};
