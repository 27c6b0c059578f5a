// Stands in for component style sheets in the unit tests.
export {}
