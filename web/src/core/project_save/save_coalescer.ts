// Save requests that arrive while a save runs do not start saves of their own: they mark that one more
// run is needed and share its result. The runner repeats until no request is left over.

export class SaveCoalescer<T> {
  private running: Promise<T> | null = null;
  private rerun = false;

  constructor(private readonly save: () => Promise<T>) {}

  request(): Promise<T> {
    if (this.running) {
      this.rerun = true;
      return this.running;
    }
    this.running = this.run().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  get busy(): boolean {
    return this.running !== null;
  }

  private async run(): Promise<T> {
    let result: T;
    do {
      this.rerun = false;
      result = await this.save();
    } while (this.rerun);
    return result;
  }
}
