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
    return is_alphanumeric(c) || is_devanagari(c);
}

// Independent vowels, and signs standing on their own.
const char* standalone_vowel(UChar32 c)
{
    switch (c) {
    case 0x0901:
        return "n";
    case 0x0902:
        return "n";
    case 0x0903:
        return "h";
    case 0x0905:
        return "a";
    case 0x0906:
        return "aa";
    case 0x0907:
        return "i";
    case 0x0908:
        return "i";
    case 0x0909:
        return "u";
    case 0x090A:
        return "u";
    case 0x090B:
        return "ri";
    case 0x090F:
        return "e";
    case 0x0910:
        return "ai";
    case 0x0913:
        return "o";
    case 0x0914:
        return "au";
    default:
        return nullptr;
    }
}

const char* consonant(UChar32 c)
{
    switch (c) {
    case 0x0915:
        return "k";
    case 0x0916:
        return "kh";
    case 0x0917:
        return "g";
    case 0x0918:
        return "gh";
    case 0x0919:
        return "ng";
    case 0x091A:
        return "ch";
    case 0x091B:
        return "chh";
    case 0x091C:
        return "j";
    case 0x091D:
        return "jh";
    case 0x091E:
        return "ny";
    case 0x091F:
        return "t";
    case 0x0920:
        return "th";
    case 0x0921:
        return "d";
    case 0x0922:
        return "dh";
    case 0x0923:
        return "n";
    case 0x0924:
        return "t";
    case 0x0925:
        return "th";
    case 0x0926:
        return "d";
    case 0x0927:
        return "dh";
    case 0x0928:
        return "n";
    case 0x092A:
        return "p";
    case 0x092B:
        return "f";
    case 0x092C:
        return "b";
    case 0x092D:
        return "bh";
    case 0x092E:
        return "m";
    case 0x092F:
        return "y";
    case 0x0930:
        return "r";
    case 0x0932:
        return "l";
    case 0x0935:
        return "v";
    case 0x0936:
        return "sh";
    case 0x0937:
        return "sh";
    case 0x0938:
        return "s";
    case 0x0939:
        return "h";
    case 0x0958:
        return "q";
    case 0x0959:
        return "kh";
    case 0x095A:
        return "gh";
    case 0x095B:
        return "z";
    case 0x095C:
        return "d";
    case 0x095D:
        return "dh";
    case 0x095E:
        return "f";
    default:
        return nullptr;
    }
}

// What a sign directly after a consonant reads as, in place of the inherent "a".
// The virama reads as nothing: the consonants join.
const char* sign_after_consonant(UChar32 c)
{
    switch (c) {
    case 0x0901:
        return "n";
    case 0x0902:
        return "n";
    case 0x093E:
        return "a";
    case 0x093F:
        return "i";
    case 0x0940:
        return "i";
    case 0x0941:
        return "u";
    case 0x0942:
        return "u";
    case 0x0943:
        return "ri";
    case 0x0947:
        return "e";
    case 0x0948:
        return "ai";
    case 0x094B:
        return "o";
    case 0x094C:
        return "au";
    case 0x094D:
        return "";
    default:
        return nullptr;
    }
}

bool is_control(UChar32 c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_code_point(std::string& out, UChar32 c)
{
    icu::UnicodeString(c).toUTF8String(out);
}

std::string letter_by_letter(const icu::UnicodeString& core)
{
    std::u32string letters;
    for (int32_t i = 0; i < core.length(); i = core.moveIndex32(i, 1))
        letters.push_back(static_cast<char32_t>(core.char32At(i)));

    std::string roman;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        UChar32 c = static_cast<UChar32>(letters[i]);
        if (const char* vowel = standalone_vowel(c)) {
            roman += vowel;
        } else if (const char* base = consonant(c)) {
            roman += base;
            if (i + 1 == letters.size())
                continue; // a closing consonant has no inherent vowel
            if (const char* sign = sign_after_consonant(static_cast<UChar32>(letters[i + 1]))) {
                roman += sign;
                ++i;
            } else {
                roman += 'a';
            }
        } else if (!is_control(c)) {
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
    auto [start, end] = inner_span(word, [](UChar32 c) { return !is_word_character(c); });
    if (start == end)
        return to_utf8(word);

    icu::UnicodeString core(word, start, end - start);
    std::string core_text = to_utf8(core);
    std::string result = to_utf8(icu::UnicodeString(word, 0, start));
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
