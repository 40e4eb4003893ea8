#pragma once
// Words whose order differs between locales (Spanish ñ, Swedish å ä ö after
// z and v = w, Turkish dotted and dotless i, Danish aa, Lithuanian y, German
// phonebook ä = ae, traditional Spanish ch and ll), in UTF-8. All but the
// Turkish letters exist in Windows-1252; those become '?' in 8-bit form.
inline constexpr const char* kCollationWords[] = {
    "nz",   "ña",     "Ña",   "o",   "n",   "ñ",   "árbol", "ÁRBOL", "arbol",  "ARBOL",  "Arbol",  "zeta",
    "vaca", "waffle", "wb",   "va",  "ä",   "ae",  "af",    "z",     "å",      "ö",      "aa",     "ab",
    "y",    "i",      "j",    "ch",  "cz",  "ll",  "lz",    "Ç",     "c",      "d",      "ı",      "İ",
    "I",    "x",      "yz",   "a b", "ab-", "a-b", "_a",    "1a",    "resume", "résumé", "Résumé", "côte",
    "coté", "cote",   "côté", "ß",   "ss",  "æ",   "ø",     "",
};
