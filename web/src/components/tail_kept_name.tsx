// A name that, when short of room, gives way from its start and keeps its last part (after the last
// ":" or "/") whole: "arduino:a…uno", "/d…ttyUSB1", so that two boards or two ports can still be
// told apart. The name keeps a readable width: the header folds before less of it would show.

/** The name split before its last part. */
function split_name(name: string): [string, string] {
  const cut = Math.max(name.lastIndexOf(':'), name.lastIndexOf('/')) + 1;
  return cut > 0 && cut < name.length ? [name.slice(0, cut), name.slice(cut)] : ['', name];
}

export function TailKeptName({ name, className, title }: { name: string; className: string; title?: string }) {
  const [head, tail] = split_name(name);
  return (
    <span className={`tail-kept-name ${className}`} title={title} data-zarn-name="">
      {head && (
        <span className="tail-kept-name-head" data-zarn-gives-way="">
          {head}
        </span>
      )}
      <span className="tail-kept-name-tail">{tail}</span>
    </span>
  );
}
