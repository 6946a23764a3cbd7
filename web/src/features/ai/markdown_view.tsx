import { useTranslation } from 'react-i18next';
import { useMemo, type ReactNode } from 'react';

import { parse_markdown, type Block, type Inline } from '../../core/ai/markdown';


// Every piece is a React element or a text node: nothing of the answer becomes markup.

function render_inlines(inlines: Inline[]): ReactNode[] {
  return inlines.map((inline, index) => {
    switch (inline.kind) {
      case 'text':
        return inline.text;
      case 'code':
        return <code key={index}>{inline.text}</code>;
      case 'break':
        return <br key={index} />;
      case 'strong':
        return <strong key={index}>{render_inlines(inline.children)}</strong>;
      case 'em':
        return <em key={index}>{render_inlines(inline.children)}</em>;
      case 'del':
        return <del key={index}>{render_inlines(inline.children)}</del>;
      case 'link':
        return (
          <a key={index} href={inline.href} target="_blank" rel="noopener noreferrer nofollow">
            {render_inlines(inline.children)}
          </a>
        );
    }
  });
}

function CodeBlock({ text }: { text: string }) {
  const { t } = useTranslation();
  return (
    <div className="ai-code">
      <button type="button" className="icon-button" data-zarn-role="ai-copy-code" onClick={() => void navigator.clipboard?.writeText(text)}>
        {t('editor:markdownView.copy')}
      </button>
      <pre>
        <code>{text}</code>
      </pre>
    </div>
  );
}

function render_block(block: Block, index: number): ReactNode {
  switch (block.kind) {
    case 'heading': {
      const Heading = `h${Math.min(block.level + 2, 6)}` as 'h3';
      return <Heading key={index}>{render_inlines(block.inlines)}</Heading>;
    }
    case 'paragraph':
      return <p key={index}>{render_inlines(block.inlines)}</p>;
    case 'code':
      return <CodeBlock key={index} text={block.text} />;
    case 'quote':
      return <blockquote key={index}>{block.blocks.map(render_block)}</blockquote>;
    case 'rule':
      return <hr key={index} />;
    case 'list': {
      const items = block.items.map((item, position) => (
        <li key={position}>
          {item.checked !== null && <input type="checkbox" checked={item.checked} disabled readOnly />}
          {item.blocks.map(render_block)}
        </li>
      ));
      return block.ordered ? (
        <ol key={index} start={block.start}>
          {items}
        </ol>
      ) : (
        <ul key={index}>{items}</ul>
      );
    }
    case 'table':
      return (
        <table key={index}>
          <thead>
            <tr>
              {block.head.map((cell, column) => (
                <th key={column} style={{ textAlign: block.align[column] ?? undefined }}>
                  {render_inlines(cell)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row, line) => (
              <tr key={line}>
                {row.map((cell, column) => (
                  <td key={column} style={{ textAlign: block.align[column] ?? undefined }}>
                    {render_inlines(cell)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
  }
}

/** An assistant answer rendered from its Markdown. */
export function MarkdownView({ text }: { text: string }) {
  const blocks = useMemo(() => parse_markdown(text), [text]);
  return <div className="ai-markdown">{blocks.map(render_block)}</div>;
}
