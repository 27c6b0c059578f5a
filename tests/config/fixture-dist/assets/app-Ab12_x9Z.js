import zh from "./zh-cn-00000001.js";
console.log("fixture app", zh);
