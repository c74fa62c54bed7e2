#pragma once

// The backend's paths as the tests state them: written out here, apart from
// the product's own tables (the client's url, the server's routes), so that a
// test still says the protocol literally and catches a path changed there.
namespace endpoint {
inline constexpr char kLogin[] = "/api/login/index.php";
inline constexpr char kConfig[] = "/api/config/index.php";
inline constexpr char kEvents[] = "/api/events/index.php";
inline constexpr char kNotify[] = "/api/notify/index.php";
inline constexpr char kAddEvent[] = "/api/addevent/index.php";
inline constexpr char kAddEvents[] = "/api/addevents/index.php";
inline constexpr char kUpdateEvent[] = "/api/updateevent/index.php";
inline constexpr char kDeleteEvent[] = "/api/deleteevent/index.php";
inline constexpr char kAddUser[] = "/api/adduser/index.php";
inline constexpr char kUpdateUser[] = "/api/updateuser/index.php";
inline constexpr char kDeleteUser[] = "/api/deleteuser/index.php";
inline constexpr char kAddStudent[] = "/api/addstudent/index.php";
inline constexpr char kUpdateStudent[] = "/api/updatestudent/index.php";
inline constexpr char kDeleteStudent[] = "/api/deletestudent/index.php";
inline constexpr char kAddPlate[] = "/api/addplate/index.php";
inline constexpr char kUpdatePlate[] = "/api/updateplate/index.php";
inline constexpr char kDeletePlate[] = "/api/deleteplate/index.php";
inline constexpr char kStudentRecord[] = "/api/studentrecord/index.php";
inline constexpr char kCalendarFeed[] = "/api/calendarfeed/index.php";
inline constexpr char kUpdateActivityType[] = "/api/updateactivitytype/index.php";
inline constexpr char kEventHistory[] = "/api/eventhistory/index.php";
inline constexpr char kDeletedEvents[] = "/api/deletedevents/index.php";
inline constexpr char kRestoreEvent[] = "/api/restoreevent/index.php";
inline constexpr char kHealth[] = "/health";
} // namespace endpoint
