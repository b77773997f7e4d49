#!/usr/bin/env python3
"""Writes examples/sample.txt, the bundled example dictionary source.

A small Russian-English / English-Russian dictionary made for this project: a header of
";NAME=VALUE" lines, then one article per headword, the headword on its own line and the
body on indented lines (layout RECORD_PARAGRAPH_NON_INDENT). Windows-1251 bytes, CR LF line
ends. The output is the same on every run.
"""
import os

RUSSIAN = [
    ("дом", "house; home", "жить в доме - to live in a house"),
    ("вода", "water", "холодная вода - cold water"),
    ("книга", "book", "читать книгу - to read a book"),
    ("город", "town; city", "большой город - a big city"),
    ("дерево", "tree; wood", "высокое дерево - a tall tree"),
    ("окно", "window", "открыть окно - to open the window"),
    ("стол", "table; desk", "письменный стол - a writing desk"),
    ("хлеб", "bread", "свежий хлеб - fresh bread"),
    ("молоко", "milk", "стакан молока - a glass of milk"),
    ("солнце", "sun", "яркое солнце - the bright sun"),
    ("луна", "moon", "полная луна - a full moon"),
    ("звезда", "star", "падающая звезда - a shooting star"),
    ("река", "river", "широкая река - a wide river"),
    ("море", "sea", "на берегу моря - at the seaside"),
    ("гора", "mountain", "подняться на гору - to climb a mountain"),
    ("лес", "forest; wood", "гулять в лесу - to walk in the forest"),
    ("поле", "field", "пшеничное поле - a wheat field"),
    ("дорога", "road; way", "длинная дорога - a long road"),
    ("мост", "bridge", "каменный мост - a stone bridge"),
    ("улица", "street", "на улице - in the street; outside"),
    ("школа", "school", "идти в школу - to go to school"),
    ("учитель", "teacher", "учитель музыки - a music teacher"),
    ("ученик", "pupil; student", "лучший ученик - the best pupil"),
    ("друг", "friend", "старый друг - an old friend"),
    ("семья", "family", "большая семья - a large family"),
    ("мать", "mother", "мать и дочь - mother and daughter"),
    ("отец", "father", "отец и сын - father and son"),
    ("брат", "brother", "младший брат - a younger brother"),
    ("сестра", "sister", "старшая сестра - an elder sister"),
    ("ребёнок", "child", "маленький ребёнок - a little child"),
    ("время", "time", "свободное время - free time"),
    ("день", "day", "добрый день - good afternoon"),
    ("ночь", "night", "спокойной ночи - good night"),
    ("утро", "morning", "доброе утро - good morning"),
    ("вечер", "evening", "добрый вечер - good evening"),
    ("год", "year", "Новый год - New Year"),
    ("зима", "winter", "холодная зима - a cold winter"),
    ("весна", "spring", "ранняя весна - an early spring"),
    ("лето", "summer", "жаркое лето - a hot summer"),
    ("осень", "autumn", "золотая осень - a golden autumn"),
    ("снег", "snow", "идёт снег - it is snowing"),
    ("дождь", "rain", "идёт дождь - it is raining"),
    ("ветер", "wind", "сильный ветер - a strong wind"),
    ("огонь", "fire", "развести огонь - to make a fire"),
    ("земля", "earth; land", "на земле - on the ground"),
    ("небо", "sky", "голубое небо - a blue sky"),
    ("цветок", "flower", "букет цветов - a bunch of flowers"),
    ("яблоко", "apple", "красное яблоко - a red apple"),
    ("ёж", "hedgehog", "колючий ёж - a prickly hedgehog"),
    ("щука", "pike (fish)", "поймать щуку - to catch a pike"),
    ("язык", "tongue; language", "русский язык - the Russian language"),
    ("слово", "word", "новое слово - a new word"),
    ("письмо", "letter", "написать письмо - to write a letter"),
    ("работа", "work; job", "интересная работа - an interesting job"),
    ("деньги", "money", "много денег - a lot of money"),
    ("рука", "hand; arm", "правая рука - the right hand"),
    ("голова", "head", "болит голова - to have a headache"),
    ("сердце", "heart", "доброе сердце - a kind heart"),
    ("глаз", "eye", "голубые глаза - blue eyes"),
    ("жизнь", "life", "долгая жизнь - a long life"),
]

ENGLISH = [
    ("house", "дом; здание", "a country house - загородный дом"),
    ("water", "вода", "fresh water - пресная вода"),
    ("book", "книга", "a library book - библиотечная книга"),
    ("city", "город", "the capital city - столица"),
    ("tree", "дерево", "an apple tree - яблоня"),
    ("window", "окно", "a shop window - витрина"),
    ("table", "стол; таблица", "a table of contents - оглавление"),
    ("bread", "хлеб", "white bread - белый хлеб"),
    ("milk", "молоко", "a bottle of milk - бутылка молока"),
    ("sun", "солнце", "the rising sun - восходящее солнце"),
    ("moon", "луна", "the new moon - новолуние"),
    ("star", "звезда", "a film star - кинозвезда"),
    ("river", "река", "down the river - вниз по реке"),
    ("sea", "море", "by sea - морем"),
    ("mountain", "гора", "a mountain range - горный хребет"),
    ("forest", "лес", "a pine forest - сосновый лес"),
    ("road", "дорога", "a main road - главная дорога"),
    ("bridge", "мост", "to build a bridge - строить мост"),
    ("street", "улица", "a busy street - оживлённая улица"),
    ("school", "школа", "a primary school - начальная школа"),
    ("teacher", "учитель; учительница", "a class teacher - классный руководитель"),
    ("friend", "друг; подруга", "a close friend - близкий друг"),
    ("family", "семья", "a family name - фамилия"),
    ("mother", "мать", "a mother tongue - родной язык"),
    ("father", "отец", "Father Frost - Дед Мороз"),
    ("time", "время; раз", "three times - три раза"),
    ("day", "день", "day by day - день за днём"),
    ("night", "ночь", "at night - ночью"),
    ("morning", "утро", "in the morning - утром"),
    ("year", "год", "last year - в прошлом году"),
    ("winter", "зима", "in winter - зимой"),
    ("summer", "лето", "in summer - летом"),
    ("snow", "снег", "deep snow - глубокий снег"),
    ("rain", "дождь", "heavy rain - ливень"),
    ("wind", "ветер", "a north wind - северный ветер"),
    ("fire", "огонь; пожар", "on fire - в огне"),
    ("sky", "небо", "a starry sky - звёздное небо"),
    ("flower", "цветок", "a flower bed - клумба"),
    ("apple", "яблоко", "an apple pie - яблочный пирог"),
    ("Apple", "(trade name) a maker of computers", "see also: apple"),
    ("polish", "полировать; натирать", "shoe polish - крем для обуви"),
    ("Polish", "польский; польский язык", "Polish cuisine - польская кухня"),
    ("word", "слово", "in other words - другими словами"),
    ("letter", "письмо; буква", "a capital letter - заглавная буква"),
    ("work", "работа; работать", "at work - на работе"),
    ("money", "деньги", "pocket money - карманные деньги"),
    ("hand", "рука (кисть)", "by hand - вручную"),
    ("head", "голова", "head of state - глава государства"),
    ("heart", "сердце", "by heart - наизусть"),
    ("eye", "глаз", "to keep an eye on - присматривать за"),
    ("life", "жизнь", "a way of life - образ жизни"),
    ("e-mail", "электронная почта", "to send an e-mail - отправить письмо"),
    ("ice cream", "мороженое", "vanilla ice cream - ванильное мороженое"),
    ("cafe", "кафе", "a street cafe - уличное кафе"),
    ("O'Neill", "(фамилия) О'Нил", "an Irish family name"),
]

# Adjective entries built from the nouns above, so the example has a few hundred articles.
ADJECTIVES = [
    ("большой", "big; large"), ("маленький", "small; little"), ("новый", "new"),
    ("старый", "old"), ("красивый", "beautiful"), ("быстрый", "fast; quick"),
    ("медленный", "slow"), ("тёплый", "warm"), ("холодный", "cold"), ("светлый", "light; bright"),
]


def articles():
    for word, meaning, example in RUSSIAN:
        yield word, [meaning, example]
    for word, meaning, example in ENGLISH:
        yield word, [meaning, example]
    nouns = [(w, m.split(";")[0]) for w, m, _ in RUSSIAN]
    for adjective, gloss in ADJECTIVES:
        yield adjective, [gloss]
        for noun, noun_gloss in nouns[: len(nouns) // 3]:
            yield f"{adjective} {noun}", [f"{gloss.split(';')[0]} {noun_gloss}", f"см. {adjective}, {noun}"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lines = [
        ";NAME=Kestrun sample dictionary",
        ";LANGUAGES=Russian, English",
        ";ENCODING=Windows-1251",
        ";ABOUT=Written for the Kestrun project as its bundled example",
    ]
    count = 0
    for headword, body in articles():
        lines.append(headword)
        lines.extend("    " + line for line in body)
        count += 1
    data = "\r\n".join(lines) + "\r\n"
    with open(os.path.join(here, "sample.txt"), "wb") as out:
        out.write(data.encode("cp1251"))
    print(f"sample.txt: {count} articles")


if __name__ == "__main__":
    main()
