// Real-valued word splitting, option lines of the parameter file, and
// integers written as text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/array1.h"
#include "runtime/text_in.h"

namespace mv {

// Splits text at blanks; count is the number of words; word i goes to
// words(i) (cut or padded to word_length) and its "(f12.0)" value to
// reals(i), for the arrays given. More words than slots stops the run.
void nums2(std::string_view text, std::int32_t& count, vec1<float>* reals,
           vec1<std::string>* words, std::size_t word_length = 50);

// Next line of unit (350 characters) split by nums2; count -1 at the end.
void next_line_reals(text_in& unit, vec1<float>& reals, vec1<std::string>& words,
                     std::int32_t& count);

// The first line "OPTION name values..." of the parameter file (unit, which
// is rewound first): count is the number of values (-1 when there is none)
// and the values go to reals and words from slot 1.
void find_option_r4(text_in& unit, std::string_view name, std::int32_t& count, vec1<float>* reals,
                    vec1<std::string>* words);
void find_option(text_in& unit, std::string_view name, std::int32_t& count, vec1<double>& reals,
                 vec1<std::string>* words);

// values(1 .. count) as decimal text separated by one blank; length is the
// number of characters written (text grows when it is too short).
void integers_to_text(std::string& text, std::int32_t& length, const vec1<std::int32_t>& values,
                      std::int32_t count);

}  // namespace mv
