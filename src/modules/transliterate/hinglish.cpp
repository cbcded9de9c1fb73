/*
 * Transliterates Devanagari text into Roman letters. The text is split at White_Space, and each
 * piece keeps its leading and trailing punctuation. Its core is first looked up in a table of
 * common words; if it is not there but holds Devanagari, it is spelled out letter by letter, and
 * otherwise it is left as it was. The pieces are then rejoined with single spaces, while text with
 * no Devanagari at all is returned byte for byte.
 */
#include "modules/transliterate/hinglish.h"

#include "modules/text/unicode_text.h"

#include <unordered_map>

namespace velmorin {

// clang-format off
const std::array<TranslitWord, 103> TRANSLIT_WORDS = {{
    {"नमस्ते", "namaste"}, {"धन्यवाद", "dhanyawad"}, {"शुक्रिया", "shukriya"},
    {"कृपया", "kripya"}, {"है", "hai"}, {"हैं", "hain"},
    {"हो", "ho"}, {"हूँ", "hoon"}, {"था", "tha"},
    {"थी", "thi"}, {"थे", "the"}, {"क्या", "kya"},
    {"क्यों", "kyun"}, {"कैसे", "kaise"}, {"कब", "kab"},
    {"कहाँ", "kahan"}, {"कौन", "kaun"}, {"नहीं", "nahi"},
    {"हाँ", "haan"}, {"और", "aur"}, {"तो", "to"},
    {"भी", "bhi"}, {"को", "ko"}, {"का", "ka"},
    {"के", "ke"}, {"की", "ki"}, {"से", "se"},
    {"में", "mein"}, {"पर", "par"}, {"यह", "yeh"},
    {"वह", "woh"}, {"ये", "ye"}, {"वो", "wo"},
    {"भाई", "bhai"}, {"दोस्त", "dost"}, {"अच्छा", "achha"},
    {"ठीक", "theek"}, {"करना", "karna"}, {"कर", "kar"},
    {"रहा", "raha"}, {"रही", "rahi"}, {"रहे", "rahe"},
    {"होगा", "hoga"}, {"होगी", "hogi"}, {"होंगे", "honge"},
    {"सकता", "sakta"}, {"सकती", "sakti"}, {"सकते", "sakte"},
    {"चाहिए", "chahiye"}, {"बहुत", "bohot"}, {"ज्यादा", "zyada"},
    {"थोड़ा", "thoda"}, {"कम", "kam"}, {"आज", "aaj"},
    {"कल", "kal"}, {"काम", "kaam"}, {"समय", "samay"},
    {"बात", "baat"}, {"लोग", "log"}, {"सब", "sab"},
    {"कुछ", "kuch"}, {"कोई", "koi"}, {"अपना", "apna"},
    {"अपनी", "apni"}, {"अपने", "apne"}, {"मेरा", "mera"},
    {"मेरी", "meri"}, {"मेरे", "mere"}, {"तुम्हारा", "tumhara"},
    {"तुम्हारी", "tumhari"}, {"तुम्हारे", "tumhare"}, {"आपका", "aapka"},
    {"आपकी", "aapki"}, {"आपके", "aapke"}, {"हमारा", "hamara"},
    {"हमारी", "hamari"}, {"हमारे", "hamare"}, {"गया", "gaya"},
    {"गए", "gaye"}, {"गई", "gayi"}, {"दिया", "diya"},
    {"दिए", "diye"}, {"लिया", "liya"}, {"लिए", "liye"},
    {"किया", "kiya"}, {"किए", "kiye"}, {"मिलते", "milte"},
    {"मिलेंगे", "milenge"}, {"आऊंगा", "aaunga"}, {"आएंगे", "aaenge"},
    {"आओ", "aao"}, {"जाओ", "jao"}, {"करो", "karo"},
    {"बोलो", "bolo"}, {"बताओ", "batao"}, {"सुनो", "suno"},
    {"कॉल", "call"}, {"मीटिंग", "meeting"}, {"ऑफिस", "office"},
    {"लैपटॉप", "laptop"}, {"इशू", "issue"}, {"प्रॉब्लम", "problem"},
    {"सॉल्व", "solve"},
}};
// clang-format on

namespace {

// Built on the first lookup; the static's initialisation is thread-safe.
const std::unordered_map<std::string_view, std::string_view>& word_lookup()
{
    // The map holds views of the table's literals, which live as long as the program, so no text
    // is copied; emplace keeps the first entry of a repeated word.
    static const auto lookup = [] {
        std::unordered_map<std::string_view, std::string_view> map;
        for (const auto& word : TRANSLIT_WORDS)
            map.emplace(word.devanagari, word.roman);
        return map;
    }();
    return lookup;
}

bool is_devanagari(UChar32 c)
{
    return c >= 0x0900 && c <= 0x097F;
}

bool is_word_character(UChar32 c)
{
    // Every code point of the block counts, even punctuation such as the danda (U+0964), so a
    // danda at a word's end stays in the core; e.g. "है।" misses the word table and reads "hai।".
    return is_alphanumeric(c) || is_devanagari(c);
}

struct Letter {
    char32_t code;
    const char* roman;
};

// clang-format off
// Independent vowels, and signs standing on their own.
constexpr Letter STANDALONE_VOWELS[] = {
    {0x0901, "n"}, {0x0902, "n"}, {0x0903, "h"}, {0x0905, "a"}, {0x0906, "aa"}, {0x0907, "i"}, {0x0908, "i"},
    {0x0909, "u"}, {0x090A, "u"}, {0x090B, "ri"}, {0x090F, "e"}, {0x0910, "ai"}, {0x0913, "o"}, {0x0914, "au"},
};

// The precomposed nukta letters are here; a base letter followed by a separate nukta is not.
constexpr Letter CONSONANTS[] = {
    {0x0915, "k"}, {0x0916, "kh"}, {0x0917, "g"}, {0x0918, "gh"}, {0x0919, "ng"}, {0x091A, "ch"},
    {0x091B, "chh"}, {0x091C, "j"}, {0x091D, "jh"}, {0x091E, "ny"}, {0x091F, "t"}, {0x0920, "th"},
    {0x0921, "d"}, {0x0922, "dh"}, {0x0923, "n"}, {0x0924, "t"}, {0x0925, "th"}, {0x0926, "d"},
    {0x0927, "dh"}, {0x0928, "n"}, {0x092A, "p"}, {0x092B, "f"}, {0x092C, "b"}, {0x092D, "bh"},
    {0x092E, "m"}, {0x092F, "y"}, {0x0930, "r"}, {0x0932, "l"}, {0x0935, "v"}, {0x0936, "sh"},
    {0x0937, "sh"}, {0x0938, "s"}, {0x0939, "h"}, {0x0958, "q"}, {0x0959, "kh"}, {0x095A, "gh"},
    {0x095B, "z"}, {0x095C, "d"}, {0x095D, "dh"}, {0x095E, "f"},
};

// What a sign directly after a consonant reads as, in place of the inherent "a". The
// virama reads as nothing: the consonants join.
constexpr Letter SIGNS_AFTER_CONSONANT[] = {
    {0x0901, "n"}, {0x0902, "n"}, {0x093E, "a"}, {0x093F, "i"}, {0x0940, "i"}, {0x0941, "u"}, {0x0942, "u"},
    {0x0943, "ri"}, {0x0947, "e"}, {0x0948, "ai"}, {0x094B, "o"}, {0x094C, "au"}, {0x094D, ""},
};
// clang-format on

// The Roman text of `c`, or null when the table does not hold it.
template <std::size_t N> const char* roman_of(const Letter (&table)[N], UChar32 c)
{
    // Linear search; the first entry with that code point wins.
    for (const auto& letter : table) {
        if (letter.code == static_cast<char32_t>(c))
            return letter.roman;
    }
    return nullptr;
}

bool is_control(UChar32 c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_code_point(std::string& out, UChar32 c)
{
    icu::UnicodeString(c).toUTF8String(out);
}

// Code points are gathered first so that a consonant can look at the one after it. A consonant
// reads as its letters plus the next sign, which is consumed, or plus the inherent "a" when no
// sign follows. For example, "कमल" gives "ka", "ma" and a closing "l", so "kamal", and with the
// virama "स्त" gives "st".
std::string letter_by_letter(const icu::UnicodeString& core)
{
    std::u32string letters;
    for (int32_t i = 0; i < core.length(); i = core.moveIndex32(i, 1))
        letters.push_back(static_cast<char32_t>(core.char32At(i)));

    std::string roman;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        UChar32 c = static_cast<UChar32>(letters[i]);
        // Standalone vowels are tried first. A vowel sign that does not directly follow a
        // consonant is in neither table it could match here and is copied unchanged, as is a
        // separate nukta, which comes after its consonant's "a".
        if (const char* vowel = roman_of(STANDALONE_VOWELS, c)) {
            roman += vowel;
        } else if (const char* base = roman_of(CONSONANTS, c)) {
            roman += base;
            if (i + 1 == letters.size())
                continue; // a closing consonant has no inherent vowel
            // Only one sign is taken: in "कीं" the long i gives "ki", and the anusvara is then
            // read from the first table as "n", giving "kin".
            if (const char* sign = roman_of(SIGNS_AFTER_CONSONANT, static_cast<UChar32>(letters[i + 1]))) {
                roman += sign;
                ++i;
            } else {
                roman += 'a';
            }
        } else if (!is_control(c)) {
            // Other characters, Latin letters and Devanagari digits among them, are copied as they
            // are; control characters are dropped.
            append_code_point(roman, c);
        }
    }
    return roman;
}

bool has_devanagari(const icu::UnicodeString& text)
{
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (is_devanagari(text.char32At(i)))
            return true;
    }
    return false;
}

// Punctuation around the word stays as it is; only the core between it changes.
std::string transliterate_word(const icu::UnicodeString& word)
{
    // The core runs from the first word character to the last, so "(नमस्ते)," splits into "(",
    // "नमस्ते" and "),"; a piece with no word character comes back as it was.
    auto [start, end] = inner_span(word, [](UChar32 c) { return !is_word_character(c); });
    if (start == end)
        return to_utf8(word);

    icu::UnicodeString core(word, start, end - start);
    std::string core_text = to_utf8(core);
    std::string result = to_utf8(icu::UnicodeString(word, 0, start));
    // The lookup uses the core's exact UTF-8, so a spelling with other code points misses the
    // table; a core with no Devanagari, such as an English word, returns the whole piece
    // unchanged.
    auto known = word_lookup().find(core_text);
    if (known != word_lookup().end())
        result += known->second;
    else if (has_devanagari(core))
        result += letter_by_letter(core);
    else
        return to_utf8(word);
    result += to_utf8(icu::UnicodeString(word, end));
    return result;
}

} // namespace

std::string transliterate_to_hinglish(std::string_view text)
{
    // Past this check, leading and trailing white space vanish, each inner run becomes one space,
    // and malformed UTF-8 comes out as U+FFFD.
    icu::UnicodeString unicode = from_utf8(text);
    if (!has_devanagari(unicode))
        return std::string(text);

    std::string result;
    bool first = true;
    for (const auto& word : split_at_white_space(unicode)) {
        if (!first)
            result += ' ';
        result += transliterate_word(word);
        first = false;
    }
    return result;
}

} // namespace velmorin
