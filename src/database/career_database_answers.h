#pragma once
// The database's answers to the career records' questions (houses, cars, prices, colours,
// rims, interiors, menu strings), filled into their hook table while a database exists.

void InstallCareerDatabaseAnswers();
void ClearCareerDatabaseAnswers();
