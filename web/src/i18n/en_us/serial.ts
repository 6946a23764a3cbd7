// English texts of the `serial` namespace.
import type { Dictionary } from '../dictionary';

export const serial: Dictionary['serial'] = {
  monitor: {
    title: 'Serial monitor',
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
    systemTheViewFellBehind: '[System] The view fell behind the data; {{lines}} lines skipped',
  },
  serialSession: {
    systemSerialPortSwitchedTo: '[System] Serial port switched to {{port}} @ {{baud}} baud',
    systemBaudRateSwitchedTo: '[System] Baud rate switched to {{baud}}',
    systemSerialPortOpenedBaud: '[System] Serial port opened: {{port}} @ {{baud}} baud',
    systemSerialPortReconnectedBaud: '[System] Serial port reconnected: {{port}} @ {{baud}} baud',
    serialPortReconnected: 'Serial port reconnected',
    systemSerialMonitorRestoredBaud: '[System] Serial monitor restored: {{port}} @ {{baud}} baud',
    serialMonitorRestored: 'Serial monitor restored',
    serialPortOpened: 'Serial port opened',
    systemSerialPortClosedThe: '[System] Serial port closed; the port is released.',
    serialPortClosedAndReleased: 'Serial port closed and released',
    chooseAPortFirst: 'Choose a port first',
    error: '[Error] ',
    systemSerialPortDisconnected: '[System] Serial port disconnected: {{reason}}',
    serialPortDisconnected: 'Serial port disconnected',
    systemAutomaticReconnectionStoppedCheck: '[System] Automatic reconnection stopped. Check the device, then open the port again.',
    serialReconnectionFailedCheckThe: 'Serial reconnection failed; check the device connection',
    systemSerialPortLostReconnecting: '[System] Serial port lost; reconnecting in {{value}} s ({{attempt}}/{{reconnect_attempts}})...',
    systemReason: '[System] Reason: {{reason}}',
    errorSendFailed: '[Error] Send failed: ',
    systemReconnectionAttemptFailed: '[System] Reconnection attempt {{attempt}} failed: {{said}}',
    switchingTheSerialPortOr: 'Switching the serial port or baud rate failed',
    restoreSuperseded: 'A newer operation replaced the request to restore the serial port',
  },
  consoleControls: {
    baudRate: 'Baud rate',
    text: 'Text',
    data: 'Data',
    view: 'View',
    lineEnding: 'Line ending',
    noLineEnding: 'No line ending',
    timestamps: 'Timestamps',
    resume: 'Resume',
    pause: 'Pause',
    clear: 'Clear',
  },
  consoleHost: {
    reconnecting: 'Reconnecting',
    theSerialMonitorIsBack: 'The serial monitor is back in the main window',
    theSerialPortIsNot: 'The serial port is not open',
    chooseASerialPortFirst: 'Choose a serial port first',
    invalidBaudRate: 'Invalid baud rate',
    theSerialMonitorOpenedIn: 'The serial monitor opened in its own window',
  },
  consoleView: {
    serialMonitor: 'Serial monitor',
    serial: 'Serial',
    buildOutput: 'Build output',
    serialPort: 'Serial port',
    noPort: 'No port',
    closePort: 'Close port',
    openPort: 'Open port',
    sendToTheSerialPort: 'Send to the serial port…',
    textToSend: 'Text to send',
    send: 'Send',
  },
  consoleWindow: {
    zarnSerialMonitor: 'Zarn Serial Monitor',
    theSerialConsoleWindowCould: 'The serial console window could not be created',
  },
  portMenu: {
    reconnecting: 'Reconnecting',
    chooseASerialPort: 'Choose a serial port',
    noPort: 'No port',
    serialPort: 'Serial port',
    connectedDevice: 'Connected device',
    disconnect: 'Disconnect',
    noDeviceConnected: 'No device connected',
    availablePorts: 'Available ports ({{length}})',
    scanningPorts: 'Scanning ports…',
    noDeviceDetected: 'No device detected',
    plugInTheUsbCable: 'Plug in the USB cable and refresh',
    refresh: 'Refresh',
    portByItsPath: 'Port by its path',
    useThisPort: 'Use this port',
  },
  serialConsole: {
    thereIsNoSerialOutput: 'There is no serial output to export',
    serialOutputExported: 'Serial output exported',
    theSerialMonitorIsOpen: 'The serial monitor is open in its own window',
    closePort: 'Close port',
    openPort: 'Open port',
    export: 'Export',
    sendToTheSerialPort: 'Send to the serial port…',
    textToSend: 'Text to send',
    send: 'Send',
  },
  serialPlotter: {
    chineseHeadersCompatible: 'Chinese headers (compatible)',
    identifierHeadersForPrograms: 'Identifier headers (for programs)',
    headersInTheInterfaceLanguage: 'Headers in the interface language',
    sample: 'sample {{sample}}',
    discardTheTriggerCaptureThat: 'Discard the trigger capture that was not exported?',
    serialDataExported: 'Serial data exported',
    manyCharactersCouldNotBe: 'Many characters could not be decoded; the board and the monitor may use different baud rates.',
    dismiss: 'Dismiss',
    resume: 'Resume',
    pause: 'Pause',
    zoomIn: 'Zoom in',
    zoomOut: 'Zoom out',
    followLatest: 'Follow latest',
    csvHeaderForm: 'CSV header form',
    exportCsv: 'Export CSV',
    clear: 'Clear',
    series: 'Series',
    latest: 'Latest',
    min: 'Min',
    max: 'Max',
    linesHadMoreThan8: '{{cutLines}} lines had more than 8 values: only the first 8 of each are plotted, as in the CSV export',
    linesOver8192Characters: 'Lines over 8,192 characters {{overlongLines}} · lines dropped in a flood {{floodedLines}} · records dropped before plotting {{droppedRecords}}',
  },
  serialTerminal: {
    lineOver8192Characters: ' … (line over 8,192 characters; the rest is not shown)',
    jumpToLatest: 'Jump to latest',
    output: 'Serial output',
    input: 'Terminal input',
  },
  triggerPanel: {
    theTriggerSettingsAreNot: 'The trigger settings are not valid',
    idle: 'Idle',
    armedWaitingForTheTrigger: 'Armed, waiting for the trigger',
    triggeredRecording: 'Triggered, recording',
    captureFrozen: 'Capture frozen',
    triggerRecorder: 'Trigger recorder',
    series: 'Series',
    comparison: 'Comparison',
    threshold: 'Threshold',
    beforeS: 'Before (s)',
    afterS: 'After (s)',
    records: 'records',
    truncated: 'truncated',
    arm: 'Arm',
    cancel: 'Cancel',
    freeze: 'Freeze',
    exportCapture: 'Export capture',
    armAgain: 'Arm again',
    end: 'End',
  },
  consoleMessages: {
    oddHex: 'Hex input needs an even number of digits',
  },
};
