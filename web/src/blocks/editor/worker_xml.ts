/**
 * The few XML nodes the block library builds while it loads a workspace
 * (shadow blocks keep an XML copy of themselves). A worker has no DOM, so
 * these small nodes stand in; nothing in the worker reads them back as
 * markup.
 */
class XmlNode {
  readonly childNodes: XmlNode[] = [];
  readonly attributes = new Map<string, string>();
  parentNode: XmlNode | null = null;
  constructor(
    readonly nodeName: string,
    readonly nodeType: number,
    public nodeValue: string | null = null,
  ) {}
  get tagName(): string {
    return this.nodeName;
  }
  get localName(): string {
    return this.nodeName;
  }
  get children(): XmlNode[] {
    return this.childNodes.filter((node) => node.nodeType === 1);
  }
  get firstChild(): XmlNode | null {
    return this.childNodes[0] ?? null;
  }
  get textContent(): string {
    return this.nodeType === 3 ? (this.nodeValue ?? '') : this.childNodes.map((node) => node.textContent).join('');
  }
  set textContent(text: string) {
    this.childNodes.length = 0;
    this.appendChild(new XmlNode('#text', 3, text));
  }
  setAttribute(name: string, value: unknown): void {
    this.attributes.set(name, String(value));
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
  hasAttribute(name: string): boolean {
    return this.attributes.has(name);
  }
  removeAttribute(name: string): void {
    this.attributes.delete(name);
  }
  appendChild<T extends XmlNode>(node: T): T {
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  removeChild<T extends XmlNode>(node: T): T {
    const at = this.childNodes.indexOf(node);
    if (at >= 0) this.childNodes.splice(at, 1);
    node.parentNode = null;
    return node;
  }
  insertBefore<T extends XmlNode>(node: T, before: XmlNode | null): T {
    const at = before ? this.childNodes.indexOf(before) : -1;
    node.parentNode = this;
    if (at < 0) this.childNodes.push(node);
    else this.childNodes.splice(at, 0, node);
    return node;
  }
  cloneNode(deep = false): XmlNode {
    const copy = new XmlNode(this.nodeName, this.nodeType, this.nodeValue);
    for (const [name, value] of this.attributes) copy.attributes.set(name, value);
    if (deep) for (const child of this.childNodes) copy.appendChild(child.cloneNode(true));
    return copy;
  }
  getElementsByTagName(name: string): XmlNode[] {
    return this.children.flatMap((child) => [...(child.nodeName === name ? [child] : []), ...child.getElementsByTagName(name)]);
  }
}

export const k_worker_document = {
  createElementNS: (_namespace: string, name: string) => new XmlNode(name, 1),
  createElement: (name: string) => new XmlNode(name, 1),
  createTextNode: (text: string) => new XmlNode('#text', 3, text),
};

/** Parsing and printing markup is never needed in the worker; these only fail loudly if it ever is. */
export class WorkerXmlParser {
  parseFromString(): never {
    throw new Error('No XML parser in the preview worker');
  }
}
export class WorkerXmlSerializer {
  serializeToString(): never {
    throw new Error('No XML serializer in the preview worker');
  }
}
