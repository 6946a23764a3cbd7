// Addresses of the guide, driver and support links: settings of the program's build, which writes them
// into the page's <meta>s when it packs the page.

function build_setting(name: string): string {
  return document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`)?.content ?? '';
}

/** The product web site: the illustrated install guide and the online pages. */
export const k_site_url = build_setting('zarn-site-url');
/** The support group number shown on the rail; without one the card is left out. */
export const k_support_group = build_setting('zarn-support-group');

export type DriverId = 'ch340' | 'cp210x' | 'ftdi' | 'ch343' | 'pl2303';

/**
 * A USB-to-serial chip as Linux sees it: the kernel module that drives it (every one ships with the
 * kernel, nothing is installed) and the device name its port gets.
 */
export interface DriverRow {
  id: DriverId;
  chip: string;
  vendor: string;
  module: string;
  port: '/dev/ttyUSB*' | '/dev/ttyACM*';
}

export const k_drivers: DriverRow[] = [
  { id: 'ch340', chip: 'CH340 / CH341', vendor: 'WCH · 沁恒', module: 'ch341', port: '/dev/ttyUSB*' },
  { id: 'cp210x', chip: 'CP210x / CP2102 / CP2102N', vendor: 'Silicon Labs', module: 'cp210x', port: '/dev/ttyUSB*' },
  { id: 'ftdi', chip: 'FT232 / FT231X', vendor: 'FTDI', module: 'ftdi_sio', port: '/dev/ttyUSB*' },
  { id: 'ch343', chip: 'CH343 / CH9102', vendor: 'WCH · 沁恒', module: 'cdc_acm', port: '/dev/ttyACM*' },
  { id: 'pl2303', chip: 'PL2303 / PL2323', vendor: 'Prolific · 旺玖', module: 'pl2303', port: '/dev/ttyUSB*' },
];

/** The illustrated install guide, at a chip's anchor when given. */
export function install_guide_url(id?: DriverId): string {
  return `${k_site_url}/drivers/install/${id ? `#${id}` : ''}`;
}

export function online_page_url(page: 'guide' | 'drivers'): string {
  return `${k_site_url}/${page}/`;
}
