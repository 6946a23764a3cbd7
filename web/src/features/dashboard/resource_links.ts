// Addresses of the guide, driver and support links: values of the build, fixed when the UI is bundled.

/** The product web site; its mirror holds driver packages, the illustrated install guide and the online pages. */
export const k_site_url = 'https://zarnlab.example';
/** Vendor download pages of the drivers not mirrored on the product web site. */
export const k_silabs_driver_url = 'https://www.silabs.com/developer-tools/usb-to-uart-bridge-vcp-drivers';
export const k_ftdi_driver_url = 'https://ftdichip.com/drivers/vcp-drivers/';
/** The support group number shown on the rail; without one the card is left out. */
export const k_support_group = '';

export type DriverId = 'ch340' | 'cp210x' | 'ftdi' | 'ch343' | 'pl2303';

export interface DriverRow {
  id: DriverId;
  chip: string;
  vendor: string;
  mirrored: boolean;
  packageFile: string;
}

export const k_drivers: DriverRow[] = [
  { id: 'ch340', chip: 'CH340 / CH341', vendor: 'WCH · 沁恒', mirrored: true, packageFile: 'CH341SER-4.0.ZIP' },
  { id: 'cp210x', chip: 'CP210x / CP2102 / CP2102N', vendor: 'Silicon Labs', mirrored: false, packageFile: 'CP210x_Universal_Windows_Driver.zip' },
  { id: 'ftdi', chip: 'FT232 / FT231X', vendor: 'FTDI', mirrored: false, packageFile: 'CDM-v2.12.36.20-WHQL-Certified.zip' },
  { id: 'ch343', chip: 'CH343 / CH9102', vendor: 'WCH · 沁恒', mirrored: true, packageFile: 'CH343SER-2.2.ZIP' },
  { id: 'pl2303', chip: 'PL2303 / PL2323', vendor: 'Prolific · 旺玖', mirrored: true, packageFile: 'PL23XX-M-4.10.0.0.zip' },
];

/** Where a driver's package is: the mirror on the product web site or the vendor's page. */
export function driver_package_url(driver: DriverRow): string {
  if (driver.mirrored) return `${k_site_url}/downloads/drivers/${driver.packageFile}`;
  return driver.id === 'cp210x' ? k_silabs_driver_url : k_ftdi_driver_url;
}

/** The illustrated install guide, at a chip's anchor when given. */
export function install_guide_url(id?: DriverId): string {
  return `${k_site_url}/drivers/install/${id ? `#${id}` : ''}`;
}

export function online_page_url(page: 'guide' | 'drivers'): string {
  return `${k_site_url}/${page}/`;
}
