#pragma once
// The database's answers to the career records' questions (houses, cars, prices, colours,
// rims, interiors, menu strings), filled into their hook tables while a database exists.

void InstallCareerDatabaseAnswers();
void ClearCareerDatabaseAnswers();
// From the first use of the career tables on, their database answers come and go with the
// database (installed at once when one exists already).
void FollowDatabaseWithCareerAnswers();
