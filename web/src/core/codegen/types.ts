// Type rules shared by the families: return types, default literals,
// initial values, array elements, return coercion and qualifiers.

/** The sixteen C++ types the type dropdowns offer, in dropdown order of the return-type table. */
export const k_value_types: readonly string[] = [
  'int',
  'long',
  'float',
  'double',
  'bool',
  'String',
  'char',
  'byte',
  'unsigned int',
  'unsigned long',
  'int8_t',
  'uint8_t',
  'int16_t',
  'uint16_t',
  'int32_t',
  'uint32_t',
];

// The twelve numeric types: every value type but bool, String, char and byte.
const k_numeric_types = new Set(k_value_types.filter((type) => !['bool', 'String', 'char', 'byte'].includes(type)));

const k_value_type_set = new Set(k_value_types);

const k_empty_string_literal = '""';

/** One of the sixteen types unchanged; anything else becomes "int". */
export function normalize_return_type(type: string): string {
  return k_value_type_set.has(type) ? type : 'int';
}

/** The literal a variable of `type` starts with when nothing else is given. */
export function default_literal(type: string): string {
  switch (type) {
    case 'float':
    case 'double':
      return '0.0';
    case 'bool':
      return 'false';
    case 'char':
      return "'\\0'";
    case 'String':
      return k_empty_string_literal;
    default:
      return '0';
  }
}

/** The initial value of a declaration: a plain 0 becomes the type's empty value for String and char. */
export function declaration_initial_value(type: string, value: string): string {
  if (value === '') return '';
  if (value === '0' && type === 'String') return k_empty_string_literal;
  if (value === '0' && type === 'char') return "'\\0'";
  return value;
}

function isDoubleQuoted(value: string): boolean {
  return value.length >= 2 && value.startsWith('"') && value.endsWith('"');
}

function isSingleQuoted(value: string): boolean {
  return value.length >= 2 && value.startsWith("'") && value.endsWith("'");
}

/** An array element initialiser of `type` for the given value code. */
export function array_element_literal(type: string, value: string): string {
  if (value === '') return default_literal(type);
  switch (type) {
    case 'String':
      if (value.startsWith('String(') || isDoubleQuoted(value)) return value;
      if (value === '0') return k_empty_string_literal;
      return `String(${value})`;
    case 'char':
      if (isSingleQuoted(value)) return value;
      if (isDoubleQuoted(value)) return `((${value}).charAt(0))`;
      if (value === '0') return "'\\0'";
      return value;
    case 'bool':
      if (value === 'true' || value === 'false') return value;
      return `((${value}) != 0)`;
    default:
      return value;
  }
}

/** A returned value converted to the function's declared type. */
export function coerce_return_value(type: string, value: string): string {
  const code = value === '' ? default_literal(type) : value;
  if (type === 'String') {
    if (code === k_empty_string_literal) return `String(${k_empty_string_literal})`;
    if (code.startsWith('String(')) return code;
    return `String(${code})`;
  }
  if (type === 'bool') {
    if (code === 'true' || code === 'false') return code;
    return `((${code}) ? true : false)`;
  }
  if (type === 'char') {
    if (isSingleQuoted(code)) return code;
    return `((char)(${code}))`;
  }
  if (type === 'byte') return `((byte)(${code}))`;
  if (k_numeric_types.has(type)) return `((${type})(${code}))`;
  return code;
}

/** The declaration prefix of a qualifier dropdown value. */
export function qualifier_prefix(qualifier: string): string {
  switch (qualifier) {
    case 'STATIC':
      return 'static ';
    case 'CONST':
      return 'const ';
    case 'VOLATILE':
      return 'volatile ';
    case 'STATIC_CONST':
      return 'static const ';
    case 'STATIC_VOLATILE':
      return 'static volatile ';
    default:
      return '';
  }
}
