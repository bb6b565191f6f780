// The parameter-file reader, and the splitting of its lines into words.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "reml/model/model_definition.h"
#include "reml/model/model_inputs.h"
#include "runtime/array1.h"
#include "runtime/text_in.h"

namespace mv {

// Asks for the parameter file name on the console reader, reads the file and
// fills m; opens the parameter file and the random groups' files in files. Integer words are
// read whole, and (co)variances must be finite numbers; stops on a bad file.
void read_parameter_file(text_in& console, model_definition& m, model_inputs& files);

// Reads the next line of a file, whole, and splits it into words (integer
// slots and word slots have the same number of slots). count is -1 at the end of the
// file or on a read error, else the number of words. Without raw, a line
// whose first non-blank character is "#" is skipped and a later "#" ends the
// line.
void next_line_items(text_in& unit, vec1<std::int32_t>& ints, vec1<std::string>& words,
                     std::int32_t& count, bool raw = false);
void next_line_items_raw(text_in& unit, vec1<std::int32_t>& ints, vec1<std::string>& words,
                         std::int32_t& count);

// Splits text into blank-separated words: word slots are blanked first; a
// word of at most 10 characters also sets its integer slot, a longer one
// leaves it as it was. More words than slots stops with "n>m in nums".
// Words longer than word_length are cut; by default they are kept whole.
void nums(std::string_view text, vec1<std::int32_t>& ints, vec1<std::string>& words,
          std::int32_t slot_count, std::int32_t& count,
          std::size_t word_length = std::string::npos);

// Integer value of the first length characters of a word: optional leading
// "-", then decimal digits up to the first non-digit; 0 when there are none.
std::int32_t word_to_integer(std::string_view word, std::int32_t length);

}  // namespace mv
