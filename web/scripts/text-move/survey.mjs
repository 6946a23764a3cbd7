import ts from '/work/main/web/node_modules/typescript/lib/typescript.js';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
const root = process.argv[2];
function files(d){return readdirSync(d,{withFileTypes:true}).flatMap(e=>{const p=join(d,e.name);if(e.isDirectory())return files(p);return /\.tsx?$/.test(e.name)&&!/\.test\.tsx?$/.test(e.name)?[p]:[]})}
const kinds = {}; const callees = {}; const objs={}; const bump=(o,k)=>o[k]=(o[k]||0)+1;
const han=/\p{Script=Han}/u;
function kind(n){ if(ts.isStringLiteral(n)||ts.isNoSubstitutionTemplateLiteral(n))return 'lit'; if(ts.isTemplateExpression(n))return 'tpl'; return 'expr:'+ts.SyntaxKind[n.kind];}
const examples={};
for (const f of files(root)) {
  const src = ts.createSourceFile(f, readFileSync(f,'utf8'), ts.ScriptTarget.Latest, true, f.endsWith('x')?ts.ScriptKind.TSX:ts.ScriptKind.TS);
  const visit=(n)=>{
    if (ts.isCallExpression(n)) {
      const c = n.expression; const name = ts.isIdentifier(c)?c.text: ts.isPropertyAccessExpression(c)?'.'+c.name.text:null;
      if (name && /^(\.?pick|\.?pick_text|\.?text|\.?tr|\.?bi)$/.test(name) && n.arguments.length>=2) {
        const a=n.arguments[0], b=n.arguments[1];
        const k=name+' '+kind(a)+','+kind(b)+(n.arguments.length>2?',+':'');
        if ((ts.isStringLiteral(a)||ts.isNoSubstitutionTemplateLiteral(a)||ts.isTemplateExpression(a)) && !han.test(a.getText()) && name.includes('text')) {} 
        bump(kinds,k); (examples[k] ??= []).length<3 && examples[k].push(relative(root,f)+': '+n.getText().slice(0,120));
      }
    }
    if (ts.isObjectLiteralExpression(n)) {
      const names = n.properties.map(p=>p.name&&ts.isIdentifier(p.name)?p.name.text:(p.name&&ts.isStringLiteral(p.name)?p.name.text:'?'));
      if (names.includes('zh')&&names.includes('en')) { const k=names.length===2?'zh,en':'zh,en+'+names.filter(x=>x!=='zh'&&x!=='en').join('/'); bump(objs,k); (examples['obj '+k] ??= []).length<2 && examples['obj '+k].push(relative(root,f)+': '+n.getText().slice(0,120)); }
    }
    ts.forEachChild(n,visit);
  };
  visit(src);
}
console.log(kinds); console.log(objs); console.log(JSON.stringify(examples,null,1));
