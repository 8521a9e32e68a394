import { showAnswers } from "./answers.js";

showAnswers(document.getElementById("answers"));
