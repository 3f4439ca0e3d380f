// The bundle of the cold-start benchmark: its one line is the moment the app is up to running
// JavaScript. Plain Node runs the same file for the floor.
console.log('first line');
