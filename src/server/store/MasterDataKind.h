#pragma once

// What tells students from licence plates: their table, the form field and
// reply member that carry them, and who may change them. One set of routes
// and one set of queries serve both.

struct MasterDataKind {
    const char *table; // "students"
    const char *column; // the unique text of a record: "name"
    // The column of appointments that refers to a record, or nullptr when
    // appointments do not refer to this kind. A record referred to cannot be
    // deleted, and renaming it changes what an events reply shows.
    const char *appointmentColumn;
    const char *textField; // the form field of the text: "studentname"
    const char *idMember; // the member of an add reply naming the new id: "student_id"
    bool changesNeedAdmin; // only administrators rename and delete
};

inline constexpr MasterDataKind kStudents{"students", "name", "student_id", "studentname", "student_id", true};
// Instructors keep the plates.
inline constexpr MasterDataKind kPlates{"plates", "plate", nullptr, "plate", "id", false};
